// A folder for one test's files and the clips it plays.
#pragma once

#include <gtest/gtest.h>

#include "media_fixtures.h"
#include "media_readback.h"
#include "tool_process.h"

class ToolTest : public testing::Test {
 protected:
  // A 160x120 clip at 25 frames a second with a key frame every 12.
  std::string Clip(const std::string& name, const char* container, const char* codec, int frames = 64) {
    ClipRecipe recipe{container, codec};
    recipe.frames = frames;
    const std::string path = dir.File(name);
    WriteMediaFile(path, recipe);
    return path;
  }
  ToolOptions InDir() const {
    ToolOptions options;
    options.directory = dir.path;
    return options;
  }
  // The complaint of a failed run: exactly one line, on stderr, nothing on
  // stdout.
  static void ExpectOneComplaint(const ToolResult& result) {
    EXPECT_TRUE(result.out.empty()) << result.out;
    const auto lines = Lines(result.err);
    ASSERT_EQ(lines.size(), 1u) << result.err;
    EXPECT_EQ(lines[0].rfind("tobrix: ", 0), 0u) << lines[0];
  }
  // A camera's recording of `frames` frames: those the busy host missed are
  // drop frames (empty chunks), so it holds at least one picture and FFmpeg
  // decodes each one it holds.
  static void ExpectCameraFrames(const std::string& path, int64_t frames) {
    const VideoReadback readback = ReadVideo(path);
    EXPECT_EQ(readback.headerFrames, frames) << path;
    EXPECT_GE(readback.packets, 1) << path;
    EXPECT_EQ(readback.decodedFrames, static_cast<size_t>(readback.packets)) << path;
  }

  TempDir dir;
};
