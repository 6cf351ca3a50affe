// devices, info and grab, and what every command shares: help, unknown
// words and their exit codes.
#include <support/picture_compare.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "tool_fixture.h"

namespace {

TEST(ToolHelp, EveryCommandHasHelpAndUnknownWordsAreUsageErrors) {
  for (const char* command : {"devices", "info", "record", "grab", "play"}) {
    SCOPED_TRACE(command);
    const ToolResult help = RunTobrix({command, "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.rfind(std::string("usage: tobrix ") + command, 0), 0u) << help.out;
    const ToolResult wrong = RunTobrix({command, "--no-such-option"});
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_NE(wrong.err.find("--no-such-option"), std::string::npos) << wrong.err;
  }
  const ToolResult top = RunTobrix({"--help"});
  EXPECT_EQ(top.exitCode, 0);
  EXPECT_NE(top.out.find("exit codes:"), std::string::npos);
  EXPECT_EQ(RunTobrix({"frobnicate"}).exitCode, 2);
  EXPECT_EQ(RunTobrix({}).exitCode, 2);
}

TEST(ToolDevices, ListsTheCamerasInInitVideoNumberingWithTheirFormats) {
  ToolOptions options;
  options.cameras = "First:320x240@15,1280x720@30:YUY2;Second:640x480@30:RGB24;Camcorder:dv";
  const ToolResult result = RunTobrix({"devices"}, options);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const auto lines = Lines(result.out);
  // System devices come first; the cameras follow them in their order.
  const auto first = std::find_if(lines.begin(), lines.end(),
                                  [](const std::string& line) { return line.find("  First  (") != std::string::npos; });
  ASSERT_GE(lines.end() - first, 7) << result.out;
  const int number = std::stoi(*first);
  const std::vector<std::string> expected{
      "  First  (320x240 YUY2 16-bit 15.00 fps)",
      "      sizes: 320x240@15 1280x720@30",
      "      rates at 320x240: 15 10 5 1 fps",
      "  Second  (640x480 RGB 24-bit 30.00 fps)",
      "      sizes: 640x480@30",
      "      rates at 640x480: 30 29.97 25 24 15 10 5 1 fps",
      "  Camcorder  (720x480)",
  };
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_NE(first[i].find(expected[i]), std::string::npos) << first[i];
  EXPECT_EQ(std::stoi(first[3]), number + 1);
  EXPECT_EQ(std::stoi(first[6]), number + 2);
  // Asking leaves the device as it was: it records at its first mode.
  const TempDir dir;
  const ToolResult grab = RunTobrix({"grab", "--device", std::to_string(number), dir.File("frame.png")}, options);
  EXPECT_NE(grab.out.find("320x240"), std::string::npos) << grab.out << grab.err;
}

TEST_F(ToolTest, InfoCountsFramesAndKeyFramesAndTellsTheIndex) {
  const std::string mp4 = Clip("clip.mp4", "mp4", "mpeg4");
  ToolResult result = RunTobrix({"info", mp4});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("container: mov,mp4"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("mpeg4 (mp4v), 160x120, 25.000 fps, 64 frames, 6 key frames, 2.560 s"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("index: none (not an AVI file)"), std::string::npos);

  const std::string avi = Clip("clip.avi", "avi", "mjpeg", 30);
  result = RunTobrix({"info", avi});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("mjpeg (MJPG), 160x120, 25.000 fps, 30 frames, 30 key frames"), std::string::npos)
      << result.out;
  EXPECT_EQ(result.out.find("index: missing"), std::string::npos) << result.out;

  // Without its indexes the file still reads, from a rebuilt index.
  EXPECT_GT(HideAviChunks(avi, "idx1") + HideAviChunks(avi, "indx"), 0);
  result = RunTobrix({"info", avi});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("30 frames"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("index: missing: rebuilt by reading the whole file"), std::string::npos) << result.out;
}

TEST_F(ToolTest, InfoRefusesMissingAndForeignFiles) {
  const std::string junk = dir.File("junk.avi");
  std::ofstream(junk) << "not a media file at all";
  struct Case {
    std::vector<std::string> words;
    int exitCode;
  };
  for (const Case& c : std::vector<Case>{{{"info"}, 2},
                                         {{"info", dir.File("missing.avi")}, 4},
                                         {{"info", dir.path}, 5},
                                         {{"info", junk}, 5},
                                         {{"info", junk, "extra"}, 2}}) {
    SCOPED_TRACE(c.words.back());
    const ToolResult result = RunTobrix(c.words);
    EXPECT_EQ(result.exitCode, c.exitCode);
    ExpectOneComplaint(result);
  }
}

TEST_F(ToolTest, GrabWritesTheFrameAsked) {
  const std::string mp4 = Clip("clip.mp4", "mp4", "mpeg4");
  const std::string avi = Clip("clip.avi", "avi", "mjpeg");
  // A name is bytes, UTF-8 or not.
  const std::string oddName = dir.File("\xff clip.mp4");
  std::filesystem::copy_file(mp4, oddName);
  struct Case {
    std::vector<std::string> stream;
    int frame;
  };
  for (const Case& c : std::vector<Case>{
           {{"--file", mp4}, 0}, {{"--file", mp4}, 37}, {{"--avi", avi}, 63}, {{"--file", oddName}, 5}}) {
    SCOPED_TRACE(c.stream[1] + " frame " + std::to_string(c.frame));
    const std::string png = dir.File("frame.png");
    std::vector<std::string> words{"grab"};
    words.insert(words.end(), c.stream.begin(), c.stream.end());
    words.insert(words.end(), {"--frame", std::to_string(c.frame), png});
    const ToolResult result = RunTobrix(words);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::vector<Picture> frames = DecodeWithFFmpeg(c.stream[1]);
    const std::vector<Picture> written = DecodeWithFFmpeg(png);
    ASSERT_EQ(frames.size(), 64u);
    ASSERT_EQ(written.size(), 1u);
    // The PNG is that frame as FFmpeg decodes it, not one of its
    // neighbours (which the moving pattern makes differ).
    EXPECT_GT(Psnr(written[0], frames[c.frame]), 30) << "frame " << c.frame;
    if (c.frame > 0) {
      EXPECT_LT(Psnr(written[0], frames[c.frame - 1]), Psnr(written[0], frames[c.frame]));
    }
  }
}

TEST_F(ToolTest, GrabTakesADeviceFrameOfItsSize) {
  const std::string png = dir.File("camera.png");
  const ToolResult result = RunTobrix({"grab", "--device", Camera(1), png}, InDir());
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const VideoReadback readback = ReadVideo(png);
  EXPECT_EQ(readback.codec, "png");
  EXPECT_EQ(readback.width, 640);
  EXPECT_EQ(readback.height, 480);
}

TEST_F(ToolTest, GrabRefusesBadInputWithDistinctCodes) {
  const std::string avi = Clip("clip.avi", "avi", "mjpeg", 10);
  const std::string junk = dir.File("junk.avi");
  std::ofstream(junk) << "RIFF but not really";
  // The clip by another name: an output there would be written over it.
  const std::string sameClip = dir.File("same-clip.png");
  std::filesystem::create_hard_link(avi, sameClip);
  struct Case {
    std::vector<std::string> words;
    int exitCode;
  };
  for (const Case& c : std::vector<Case>{{{"grab", "out.png"}, 2},
                                         {{"grab", "--device", Camera(0)}, 2},
                                         {{"grab", "--device", Camera(0), "--device", Camera(1), "out.png"}, 2},
                                         {{"grab", "--device", Camera(0), "--frame", "3", "out.png"}, 2},
                                         {{"grab", "--avi", avi, "--frame", "10", "out.png"}, 2},
                                         {{"grab", "--avi", avi, "--frame", "-1", "out.png"}, 2},
                                         {{"grab", "--device", "99", "out.png"}, 3},
                                         {{"grab", "--file", dir.File("missing.mp4"), "out.png"}, 4},
                                         {{"grab", "--file", junk, "out.png"}, 5},
                                         {{"grab", "--avi", junk, "out.png"}, 5},
                                         {{"grab", "--avi", avi, dir.File("no/such/folder.png")}, 8},
                                         {{"grab", "--file", avi, avi}, 2},
                                         {{"grab", "--avi", avi, sameClip}, 2}}) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    const ToolResult result = RunTobrix(c.words, InDir());
    EXPECT_EQ(result.exitCode, c.exitCode);
    ExpectOneComplaint(result);
    EXPECT_FALSE(std::filesystem::exists(dir.File("out.png")));
  }
  EXPECT_EQ(DecodeWithFFmpeg(avi).size(), 10u) << "the input is as it was";
}

}  // namespace
