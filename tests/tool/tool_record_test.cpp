// tobrix record: what it writes read back with FFmpeg, how it ends, and
// what it refuses.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tool_fixture.h"

namespace {

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    files.push_back(entry.path().filename().string());
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> Words(std::vector<std::string> words, const std::vector<std::string>& more) {
  words.insert(words.end(), more.begin(), more.end());
  return words;
}

TEST_F(ToolTest, EveryCodecRecordsTheFramesAsked) {
  struct Case {
    const char* codec;
    const char* ffmpegName;
  };
  for (const Case& c : {Case{"MJPG", "mjpeg"}, Case{"ffv1", "ffv1"}, Case{"HFYU", "huffyuv"}, Case{"FMP4", "mpeg4"},
                        Case{"H264", "h264"}, Case{"DIB", "rawvideo"}}) {
    SCOPED_TRACE(c.codec);
    const std::string out = dir.File(c.codec);
    const ToolResult result =
        RunTobrix({"record", "--device", Camera(0), "--codec", c.codec, "--frames", "12", "--out", out});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    ASSERT_EQ(FilesIn(out), std::vector<std::string>{CameraFile(0, "Cam_A")});
    const VideoReadback readback = ReadVideo(out + "/" + CameraFile(0, "Cam_A"));
    EXPECT_EQ(readback.codec, c.ffmpegName);
    EXPECT_EQ(readback.width, 320);
    EXPECT_EQ(readback.height, 240);
    ExpectCameraFrames(out + "/" + CameraFile(0, "Cam_A"), 12);
  }
}

// A recording keeps the device's rate exactly, as ffprobe reads it from the
// header and, for the codecs that keep time, from the bitstream.
TEST_F(ToolTest, RecordingsKeepTheRateOfTheirDevice) {
  ToolOptions options;
  options.cameras = "Ntsc:320x240@29.97:YUY2;Film:320x240@23.976:YUY2;Pal:320x240@25:YUY2;Fast:320x240@60:YUY2";
  const std::string out = dir.File("out");
  const char* rates[] = {"30000/1001", "24000/1001", "25/1", "60/1"};
  for (const char* codec : {"FMP4", "DIB"}) {
    SCOPED_TRACE(codec);
    const ToolResult result = RunTobrix({"record", "--device", Camera(0), "--device", Camera(1), "--device", Camera(2),
                                         "--device", Camera(3), "--codec", codec, "--frames", "6", "--out", out, "-y"},
                                        options);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const char* names[] = {"Ntsc", "Film", "Pal", "Fast"};
    for (int k = 0; k < 4; ++k) {
      const VideoReadback readback = ReadVideo(out + "/" + CameraFile(k, names[k]));
      EXPECT_EQ(std::to_string(readback.rateNumerator) + "/" + std::to_string(readback.rateDenominator), rates[k])
          << names[k];
      EXPECT_EQ(readback.headerFrames, 6) << names[k];
    }
  }
}

// A camera that misses every third frame: the missed frames are drop
// frames in the file, which lasts as long as the frames it was asked for,
// and the summary counts them.
TEST_F(ToolTest, FramesADeviceMissedAreDropFramesThatKeepTime) {
  ToolOptions options;
  options.cameras = "Skipping:160x120@30:YUY2:skip=3";
  const std::string out = dir.File("skipping.avi");
  const ToolResult result = RunTobrix({"record", "--device", Camera(0), "--frames", "30", "--out", out}, options);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  long pictures = 0, dropped = 0;
  const size_t figures = result.out.find(out + " #");
  ASSERT_NE(figures, std::string::npos) << result.out;
  ASSERT_EQ(std::sscanf(result.out.c_str() + figures + out.size(), " #%*d %ld fr %*f fps %ld dropped", &pictures,
                        &dropped),
            2)
      << result.out;
  EXPECT_GE(dropped, 9) << result.out;  // 10, and more where the recorder fell behind
  EXPECT_EQ(pictures + dropped, 30) << result.out;
  const VideoReadback readback = ReadVideo(out);
  EXPECT_EQ(readback.headerFrames, 30);
  EXPECT_DOUBLE_EQ(readback.seconds, 1.0);
  EXPECT_EQ(readback.packets, pictures);
  EXPECT_EQ(readback.decodedFrames, static_cast<size_t>(pictures));
}

// H.264 takes even sizes only: the odd camera's stream is named with that
// reason, and the other camera records.
TEST_F(ToolTest, AStreamThatCannotRecordLeavesTheOthersRecording) {
  ToolOptions options;
  options.cameras = "Odd:320x241@30:YUY2;Even:320x240@30:YUY2";
  const std::string out = dir.File("out");
  // FFV1 when this FFmpeg has no H.264 encoder: it takes both sizes, so
  // only the H.264 case can show the refusal.
  const ToolResult h264 = RunTobrix({"record", "--device", Camera(0), "--device", Camera(1), "--codec", "H264",
                                     "--frames", "5", "--out", out},
                                    options);
  const std::string reason = "the H264 compressor takes only even widths and heights, not 320x241";
  if (h264.err.find("no H264 compressor is installed") != std::string::npos) GTEST_SKIP() << "no H.264 encoder";
  EXPECT_EQ(h264.exitCode, 6);
  EXPECT_NE(h264.err.find("tobrix: " + reason), std::string::npos) << h264.err;
  EXPECT_NE(h264.out.find(out + "/" + CameraFile(0, "Odd") + " (not recorded: " + reason), std::string::npos)
      << h264.out;
  EXPECT_EQ(FilesIn(out), std::vector<std::string>{CameraFile(1, "Even")});
  ExpectCameraFrames(out + "/" + CameraFile(1, "Even"), 5);
}

TEST_F(ToolTest, DevicesAndFilesRecordTogetherOneFileAStream) {
  const std::string mp4 = Clip("clip.mp4", "mp4", "mpeg4");
  const std::string avi = Clip("clip.avi", "avi", "mjpeg");
  const std::string out = dir.File("out");
  const ToolResult result = RunTobrix({"record", "--file", mp4, "--device", Camera(1), "--avi", avi, "--device",
                                       Camera(0), "--frames", "20", "--out", out});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // Not on a terminal: one summary line naming every file.
  ASSERT_EQ(Lines(result.out).size(), 1u) << result.out;
  // Devices keep their numbers, files take the free ones in order.
  const int a = SystemDevices();
  const int mp4Number = a == 0 ? 2 : 0;
  const int aviNumber = a <= 1 ? 3 : 1;
  const std::vector<std::string> expected{CameraFile(0, "Cam_A"), CameraFile(1, "Cam_B"), StreamFile(mp4Number, "clip"),
                                          StreamFile(aviNumber, "clip")};
  std::vector<std::string> sorted = expected;
  std::sort(sorted.begin(), sorted.end());
  ASSERT_EQ(FilesIn(out), sorted);
  for (const std::string& name : expected) EXPECT_NE(result.out.find(out + "/" + name), std::string::npos) << name;
  const int widths[] = {320, 640, 160, 160};
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i]);
    const VideoReadback readback = ReadVideo(out + "/" + expected[i]);
    EXPECT_EQ(readback.codec, "mjpeg");
    EXPECT_EQ(readback.width, widths[i]);
    if (i < 2)
      ExpectCameraFrames(out + "/" + expected[i], 20);
    else
      EXPECT_EQ(readback.decodedFrames, 20u);
  }
}

TEST_F(ToolTest, ThirtyTwoStreamsRecordAtOnce) {
  const std::string avi = Clip("clip.avi", "avi", "mjpeg", 20);
  const std::string out = dir.File("out");
  std::vector<std::string> words{"record", "--device", Camera(0), "--device", Camera(1), "--frames", "8", "--out", out};
  for (int i = 0; i < 30; ++i) words.insert(words.end(), {"--avi", avi});
  const ToolResult result = RunTobrix(words);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const std::vector<std::string> files = FilesIn(out);
  ASSERT_EQ(files.size(), 32u);
  for (const std::string& file : files) {
    if (file.find("clip") != std::string::npos)
      EXPECT_EQ(ReadVideo(out + "/" + file).decodedFrames, 8u) << file;
    else
      ExpectCameraFrames(out + "/" + file, 8);
  }
}

TEST_F(ToolTest, FilesEndAtTheirLastFrameAndCountSecondsInTheirOwnTime) {
  const std::string mp4 = Clip("clip.mp4", "mp4", "mpeg4", 40);
  const std::string avi = Clip("clip.avi", "avi", "mjpeg", 40);
  struct Case {
    std::vector<std::string> limit;
    size_t frames;
  };
  for (const Case& c : std::vector<Case>{{{"--frames", "1000"}, 40}, {{"--seconds", "1"}, 25}}) {
    SCOPED_TRACE(c.limit[0]);
    const std::string out = dir.File(c.limit[0].substr(2));
    const ToolResult result = RunTobrix(Words({"record", "--file", mp4, "--avi", avi, "--out", out}, c.limit));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(ReadVideo(out + "/stream00-clip.avi").decodedFrames, c.frames);
    EXPECT_EQ(ReadVideo(out + "/stream01-clip.avi").decodedFrames, c.frames);
  }
}

TEST_F(ToolTest, KeyFrameRateAndQualityReachTheCompressor) {
  const std::string keyed = dir.File("keyed");
  ToolResult result =
      RunTobrix({"record", "--device", Camera(0), "--codec", "FMP4", "--key", "5", "--frames", "20", "--out", keyed});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const VideoReadback readback = ReadVideo(keyed + "/" + CameraFile(0, "Cam_A"));
  // Every fifth picture is a key frame; frames the camera delivered while
  // the host was busy are drop frames, which the compressor never sees.
  EXPECT_EQ(readback.headerFrames, 20);
  EXPECT_GE(readback.packets, 1);
  EXPECT_EQ(readback.keyPackets, (readback.packets + 4) / 5);

  // Bytes a compressed picture, since a busy machine turns some of the
  // pictures into drop frames, which carry none.
  int64_t pictureBytes[2] = {};
  const char* qualities[2] = {"5", "95"};
  for (int i = 0; i < 2; ++i) {
    const std::string out = dir.File(std::string("quality") + qualities[i]);
    result = RunTobrix({"record", "--device", Camera(1), "--quality", qualities[i], "--frames", "5", "--out", out});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const VideoReadback quality = ReadVideo(out + "/" + CameraFile(1, "Cam_B"));
    ASSERT_GE(quality.packets, 1);
    pictureBytes[i] = quality.packetBytes / quality.packets;
  }
  EXPECT_LT(pictureBytes[0] * 5 / 4, pictureBytes[1]);
}

TEST_F(ToolTest, OnATerminalAProgressLineComesEverySecond) {
  ToolOptions options;
  options.terminal = true;
  const ToolResult result = RunTobrix(
      {"record", "--device", Camera(0), "--device", Camera(1), "--seconds", "3.5", "--out", dir.File("out")}, options);
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  // Each line overwrites the one before it; per stream its frames, rate,
  // dropped frames and bytes.
  std::vector<int> seconds;
  for (size_t at = result.out.find('\r'); at != std::string::npos; at = result.out.find('\r', at + 1)) {
    // The terminal ends lines with "\r\n".
    const std::string line = result.out.substr(at + 1, result.out.find_first_of("\r\n", at + 1) - at - 1);
    if (line.empty()) continue;
    int second = 0, frames = 0, dropped = 0, frames2 = 0;
    double rate = 0, megabytes = 0;
    char first[8], other[8];
    ASSERT_EQ(std::sscanf(line.c_str(), "%d s:  #%7s %d fr %lf fps %d dropped %lf MB  #%7s %d fr", &second, first,
                          &frames, &rate, &dropped, &megabytes, other, &frames2),
              8)
        << line;
    EXPECT_EQ(first, Camera(0));
    EXPECT_EQ(other, Camera(1));
    seconds.push_back(second);
  }
  // One a second: 1, 2, 3 (a loaded machine may be late with the last).
  ASSERT_GE(seconds.size(), 2u) << result.out;
  for (size_t i = 0; i < seconds.size(); ++i) EXPECT_EQ(seconds[i], static_cast<int>(i) + 1) << result.out;
  EXPECT_NE(result.out.find("recorded 2 streams"), std::string::npos);
}

TEST_F(ToolTest, CtrlCEndsEveryRecordingWithCompleteFiles) {
  const std::string out = dir.File("out");
  ToolProcess tool(TobrixPath(),
                   {"record", "--device", Camera(0), "--device", Camera(1), "--seconds", "60", "--out", out});
  // Stopped once both files have frames in them.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline && FilesIn(out).size() < 2)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  tool.Signal(SIGINT);
  const ToolResult result = tool.Finish();
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("stopped by Ctrl-C"), std::string::npos) << result.out;
  for (const std::string& name : {CameraFile(0, "Cam_A"), CameraFile(1, "Cam_B")}) {
    SCOPED_TRACE(name);
    // The summary's count is what the file holds, and the file is indexed.
    const std::string named = out + "/" + name + " #";
    const size_t figures = result.out.find(named);
    ASSERT_NE(figures, std::string::npos) << result.out;
    unsigned long frames = 0;
    ASSERT_EQ(std::sscanf(result.out.c_str() + figures + named.size(), "%*d %lu fr", &frames), 1) << result.out;
    const VideoReadback readback = ReadVideo(out + "/" + name);
    EXPECT_GT(readback.decodedFrames, 5u);
    EXPECT_EQ(readback.decodedFrames, frames);
    const ToolResult info = RunTobrix({"info", out + "/" + name});
    EXPECT_EQ(info.out.find("index: missing"), std::string::npos) << info.out;
  }
}

// The file size limit of `ulimit -f` stands for a disk that fills up: a
// write past it fails, and the signal that would end the tool is its own to
// ignore. Every file that took a frame keeps all it took, completed and
// indexed; a file that took none goes.
TEST_F(ToolTest, AFullDiskKeepsEveryFrameWrittenInCompleteFiles) {
  struct Case {
    long limit;
    std::vector<std::string> kept;     // the files, each with frames
    std::vector<std::string> removed;  // those without
  };
  const std::string a = CameraFile(0, "Cam_A"), b = CameraFile(1, "Cam_B");
  // Frames of 225 KiB (Cam A) and 900 KiB (Cam B), uncompressed.
  for (const Case& c : std::vector<Case>{{2 << 20, {a, b}, {}}, {600 << 10, {a}, {b}}}) {
    SCOPED_TRACE(c.limit);
    const std::string out = dir.File("out" + std::to_string(c.limit));
    ToolOptions options;
    options.fileSizeLimit = c.limit;
    const ToolResult result = RunTobrix(
        {"record", "--device", Camera(0), "--device", Camera(1), "--codec", "DIB", "--frames", "100", "--out", out},
        options);
    ASSERT_EQ(result.exitCode, 8) << result.err;
    std::vector<std::string> expected = c.kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FilesIn(out), expected);
    for (const std::string& name : c.kept) {
      SCOPED_TRACE(name);
      // The complaint names the frames kept, and the summary counts them.
      const std::string keeps = out + "/" + name + " keeps ";
      const size_t at = result.err.find(keeps);
      ASSERT_NE(at, std::string::npos) << result.err;
      const long frames = std::atol(result.err.c_str() + at + keeps.size());
      EXPECT_GT(frames, 0);
      EXPECT_NE(result.out.find(out + "/" + name + " #"), std::string::npos) << result.out;
      EXPECT_NE(result.out.find(" " + std::to_string(frames) + " fr "), std::string::npos) << result.out;
      const VideoReadback readback = ReadVideo(out + "/" + name);
      EXPECT_EQ(readback.packets, frames);
      EXPECT_EQ(readback.decodedFrames, static_cast<size_t>(frames));
      const ToolResult info = RunTobrix({"info", out + "/" + name});
      EXPECT_NE(info.out.find("index: OpenDML"), std::string::npos) << info.out;
    }
    for (const std::string& name : c.removed) {
      EXPECT_NE(result.err.find("the disk refused frame 0 of stream " + Camera(1) + " (Cam B) (full?); " + out + "/" +
                                name + " is removed"),
                std::string::npos)
          << result.err;
      EXPECT_NE(result.out.find(out + "/" + name + " (removed) #"), std::string::npos) << result.out;
    }
  }
}

TEST_F(ToolTest, RecordRefusesBadInputWithDistinctCodes) {
  const std::string avi = Clip("clip.avi", "avi", "mjpeg", 10);
  const std::string junk = dir.File("junk.avi");
  std::ofstream(junk) << "not a media file";
  const std::string out = dir.File("out");
  std::filesystem::create_directory(out);
  const std::string blocked = dir.File("blocked");
  std::ofstream(blocked) << "a file where the folder would go";
  std::vector<std::string> tooMany;
  for (int i = 0; i < 33; ++i) tooMany.insert(tooMany.end(), {"--avi", avi});
  struct Case {
    std::vector<std::string> words;
    int exitCode;
  };
  const std::vector<std::string> device{"--device", Camera(0)};
  for (const Case& c : std::vector<Case>{
           {{"--frames", "5"}, 2},
           {device, 2},
           {Words(device, {"--frames", "0"}), 2},
           {Words(device, {"--frames", "lots"}), 2},
           {Words(device, {"--seconds", "-1"}), 2},
           {Words(device, {"--quality", "101", "--frames", "5"}), 2},
           {Words(device, {"--device", Camera(0), "--frames", "5"}), 2},
           {Words(device, {"--frames"}), 2},
           {{"--device", "99", "--frames", "5"}, 3},
           {{"--file", dir.File("missing.mp4"), "--frames", "5"}, 4},
           {{"--file", junk, "--frames", "5"}, 5},
           {{"--avi", junk, "--frames", "5"}, 5},
           {Words(device, {"--codec", "XVID", "--frames", "5"}), 6},
           {Words(tooMany, {"--frames", "5"}), 7},
           {Words(device, {"--frames", "5", "--out", blocked}), 8},
       }) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    const ToolResult result = RunTobrix(Words({"record", "--out", out}, c.words));
    EXPECT_EQ(result.exitCode, c.exitCode);
    ExpectOneComplaint(result);
    EXPECT_TRUE(FilesIn(out).empty());
  }
}

}  // namespace
