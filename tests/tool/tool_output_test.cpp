// Where the tool's output goes: record's --out naming one file, files that
// exist kept unless --overwrite (-y) is given, and grab's picture format
// chosen by the file's name.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/picture_compare.h"
#include "tool_fixture.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(ToolTest, OutNamesTheFileOfOneStreamAndNothingIsWrittenOver) {
  const std::string file = dir.File("takes/clip.avi");
  const std::vector<std::string> record{"record", "--device", Camera(0), "--frames", "3", "--out", file};
  ToolResult result = RunTobrix(record);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  ASSERT_TRUE(std::filesystem::is_regular_file(file));
  ExpectCameraFrames(file, 3);

  // Again: refused, the first recording left as it was.
  const std::string first = Contents(file);
  result = RunTobrix(record);
  EXPECT_EQ(result.exitCode, 2);
  ExpectOneComplaint(result);
  EXPECT_NE(result.err.find(file + " exists: give --overwrite (or -y)"), std::string::npos) << result.err;
  EXPECT_EQ(Contents(file), first);
  for (const char* overwrite : {"--overwrite", "-y"}) {
    std::vector<std::string> words = record;
    words[4] = "5";
    words.push_back(overwrite);
    result = RunTobrix(words);
    ASSERT_EQ(result.exitCode, 0) << overwrite << result.err;
    ExpectCameraFrames(file, 5);
  }

  // A folder's files are judged the same way, before any is written.
  const std::string folder = dir.File("folder");
  const std::vector<std::string> two{"record", "--device", Camera(0), "--device", Camera(1), "--frames", "2",
                                     "--out", folder};
  ASSERT_EQ(RunTobrix(two).exitCode, 0);
  EXPECT_EQ(RunTobrix(two).exitCode, 2);

  // One file cannot hold two streams.
  result = RunTobrix({"record", "--device", Camera(0), "--device", Camera(1), "--frames", "2", "--out",
                      dir.File("both.AVI")});
  EXPECT_EQ(result.exitCode, 2);
  ExpectOneComplaint(result);
  EXPECT_FALSE(std::filesystem::exists(dir.File("both.AVI")));
}

// The codec FFmpeg finds in a picture file.
std::string PictureCodec(const std::string& path) {
  AVFormatContext* context = nullptr;
  if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) return "";
  std::string codec;
  if (avformat_find_stream_info(context, nullptr) >= 0 && context->nb_streams > 0)
    codec = avcodec_get_name(context->streams[0]->codecpar->codec_id);
  avformat_close_input(&context);
  return codec;
}

TEST_F(ToolTest, GrabWritesTheFormatItsFileNameAsksFor) {
  const std::string avi = Clip("clip.avi", "avi", "mjpeg", 4);
  struct Case {
    const char* name;
    const char* codec;
  };
  for (const Case& c : {Case{"frame.png", "png"}, Case{"frame.jpg", "mjpeg"}, Case{"frame.JPEG", "mjpeg"}}) {
    const ToolResult result = RunTobrix({"grab", "--avi", avi, dir.File(c.name)});
    ASSERT_EQ(result.exitCode, 0) << c.name << result.err;
    EXPECT_EQ(PictureCodec(dir.File(c.name)), c.codec) << c.name;
  }
  // The JPEG shows the PNG's picture.
  const auto png = DecodeWithFFmpeg(dir.File("frame.png"));
  const auto jpeg = DecodeWithFFmpeg(dir.File("frame.jpg"));
  ASSERT_EQ(png.size(), 1u);
  ASSERT_EQ(jpeg.size(), 1u);
  EXPECT_GT(Psnr(png[0], jpeg[0]), 35);

  for (const char* name : {"frame.gif", "frame", "frame.png.txt"}) {
    const ToolResult result = RunTobrix({"grab", "--avi", avi, dir.File(name)});
    EXPECT_EQ(result.exitCode, 2) << name;
    ExpectOneComplaint(result);
    EXPECT_FALSE(std::filesystem::exists(dir.File(name))) << name;
  }
}

}  // namespace
