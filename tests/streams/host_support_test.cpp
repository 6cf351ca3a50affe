// The host chores that the tool and the Python module share, on real
// streams: taking frames until a file's end, a deadline or an interruption,
// and stopping.
#include "stream_host.h"

#include <host_support.h>
#include <media_fixtures.h>

#include <chrono>

namespace {

using HostSupportTest = StreamsTest;
using host_support::FrameWait;
using Clock = std::chrono::steady_clock;

}  // namespace

TEST_F(HostSupportTest, FramesComeUntilTheFileEndsAndTheStopEndsEveryWait) {
  TempDir dir;
  const std::string path = dir.File("short.mkv");
  constexpr int kFrames = 6;
  WriteMediaFile(path, {.container = "matroska", .codec = "mpeg4", .frames = kFrames});
  AddCamera("Cam", VIRTUAL_CAMERA_RGB24);
  ASSERT_EQ(InitVideo(0, 0), 1);
  ASSERT_EQ(InitVideo(1, AsPath(Utf16(path)), 0), 1);
  ASSERT_EQ(PlayVideo(), 1);
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  for (int i = 0; i < kFrames; ++i) {
    const host_support::TakenFrame taken = host_support::TakeFrame(1, deadline);
    ASSERT_EQ(taken.outcome, FrameWait::kFrame) << "frame " << i;
    EXPECT_EQ(taken.frame->frameNumber, i);
  }
  EXPECT_EQ(host_support::TakeFrame(1, deadline).outcome, FrameWait::kEnded);
  EXPECT_EQ(host_support::TakeFrame(0, deadline).outcome, FrameWait::kFrame);
  EXPECT_TRUE(host_support::StopStreams(std::chrono::seconds(10)));
  EXPECT_EQ(host_support::TakeFrame(0, deadline).outcome, FrameWait::kEnded);
}

// A camera's next frame is a second away: the host's way out, or its
// deadline, ends the wait first, and no frame is taken.
TEST_F(HostSupportTest, AnInterruptionOrTheDeadlineEndsAWaitForASlowCamera) {
  AddCamera("Slow", VIRTUAL_CAMERA_RGB24, 160, 120, 1);
  ASSERT_EQ(InitVideo(0, 0), 1);
  ASSERT_EQ(PlayVideo(), 1);
  ASSERT_EQ(host_support::TakeFrame(0, Clock::now() + std::chrono::seconds(10)).outcome, FrameWait::kFrame);
  int asked = 0;
  const host_support::TakenFrame interrupted =
      host_support::TakeFrame(0, Clock::now() + std::chrono::seconds(10), [&] { return ++asked == 2; });
  EXPECT_EQ(interrupted.outcome, FrameWait::kInterrupted);
  EXPECT_EQ(interrupted.frame, nullptr);
  EXPECT_EQ(asked, 2);
  const host_support::TakenFrame late = host_support::TakeFrame(0, Clock::now() - std::chrono::seconds(1));
  EXPECT_EQ(late.outcome, FrameWait::kTimedOut);
  EXPECT_EQ(late.frame, nullptr);
}
