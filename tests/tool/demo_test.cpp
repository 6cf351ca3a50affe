// scripts/demo as a new user runs it, with no arguments, after the build:
// the files it says it wrote are there and read back as it promised.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "media_readback.h"
#include "tool_process.h"

namespace {

// TOBRIX_DEMO_BUILD_DIR names an empty folder for the demo to build in from
// nothing, as on a new machine (CI does that); otherwise it uses this build.
TEST(Demo, WritesTheRecordingsAndTheContactSheetItNames) {
  const char* freshBuild = std::getenv("TOBRIX_DEMO_BUILD_DIR");
  setenv("TOBRIX_BUILD_DIR", freshBuild ? freshBuild : TOBRIX_BUILD_DIR, 1);
  ToolOptions options;
  options.cameras = "";
  const ToolResult result = ToolProcess(TOBRIX_SOURCE_DIR "/scripts/demo", {}, options).Finish();
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;

  std::vector<std::string> files;
  bool listing = false;
  for (const std::string& line : Lines(result.out)) {
    if (line == "files written:") {
      listing = true;
    } else if (listing && line.rfind("  ", 0) == 0) {
      files.push_back(line.substr(2));
    } else if (listing) {
      break;
    }
  }
  // The clip, one recording a camera and the clip's recording, the sheet.
  ASSERT_EQ(files.size(), 5u) << result.out;
  for (const std::string& file : files) EXPECT_TRUE(std::filesystem::exists(file)) << file;
  // About 5 s of each: the cameras at 29.97 and 30 frames a second in real
  // time, the clip at its 25 in its own time.
  const VideoReadback clip = ReadVideo(files[0]);
  EXPECT_EQ(clip.codec, "mpeg4");
  EXPECT_GE(clip.decodedFrames, 90u);
  EXPECT_LE(clip.decodedFrames, 130u);
  EXPECT_EQ(clip.rateNumerator, 25);
  EXPECT_EQ(clip.rateDenominator, 1);
  for (size_t i = 1; i <= 2; ++i) {
    SCOPED_TRACE(files[i]);
    const VideoReadback camera = ReadVideo(files[i]);
    EXPECT_EQ(camera.codec, "mjpeg");
    // A loaded machine may take fewer of the 150 frames the camera makes;
    // the ones it missed are drop frames, so the file keeps its 5 s.
    EXPECT_GE(camera.decodedFrames, 100u);
    EXPECT_GE(camera.headerFrames, 145);
    EXPECT_LE(camera.headerFrames, 155);
  }
  const VideoReadback ntsc = ReadVideo(files[1]);
  EXPECT_EQ(ntsc.rateNumerator, 30000);
  EXPECT_EQ(ntsc.rateDenominator, 1001);
  EXPECT_EQ(ReadVideo(files[3]).decodedFrames, std::min<size_t>(clip.decodedFrames, 125));
  // The sheet of camera A's 640x480 recording: 4 x 4 thumbnails of 160x120.
  const VideoReadback sheet = ReadVideo(files[4]);
  EXPECT_EQ(sheet.codec, "png");
  EXPECT_EQ(sheet.width, 640);
  EXPECT_EQ(sheet.height, 480);
  EXPECT_NE(result.out.find("open an AVI file with"), std::string::npos);
  // The live view it served, a local RTSP stream among its streams, and
  // found with frames from each before it stopped it.
  EXPECT_NE(result.out.find("the RTSP stream rtsp://127.0.0.1:"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("in a browser on this machine:\n  http://127.0.0.1:"), std::string::npos) << result.out;
  std::filesystem::remove_all(std::filesystem::path(files[4]).parent_path());
}

}  // namespace
