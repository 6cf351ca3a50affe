// Position and rate of all streams: AVI-file streams moved by their
// counters, graph streams by the graph's seek, numbered from the new
// position.
#include "stream_host.h"

#include <avi_fixtures.h>
#include <core/library_state.h>
#include <media_fixtures.h>
#include <support/dbg_capture.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

using StreamPositionTest = StreamsTest;

avitest::Bytes ImageOf(const FrameData* frame, size_t bytes) {
  return avitest::Bytes(frame->pImage, frame->pImage + bytes);
}

// The index of the decoded picture closest to `picture`.
size_t ClosestPicture(const avitest::Bytes& picture, const std::vector<Picture>& decoded) {
  size_t best = 0;
  double bestPsnr = -1;
  for (size_t i = 0; i < decoded.size(); ++i) {
    const double psnr = Psnr(picture, decoded[i]);
    if (psnr > bestPsnr) {
      bestPsnr = psnr;
      best = i;
    }
  }
  return best;
}

// Holds g_csStreams on a thread of its own until released, or for at most
// five seconds: a call that needs the lock meanwhile is held up.
class HeldStreamsLock {
 public:
  HeldStreamsLock()
      : thread_([this, released = released_.get_future()] {
          EnterCriticalSection(&g_csStreams);
          held_.set_value();
          timedOut_ = released.wait_for(std::chrono::seconds(5)) != std::future_status::ready;
          LeaveCriticalSection(&g_csStreams);
        }) {
    held_.get_future().wait();
  }
  // False when the lock had to be given up before the release.
  bool Release() {
    released_.set_value();
    thread_.join();
    return !timedOut_;
  }

 private:
  std::promise<void> held_, released_;
  std::atomic<bool> timedOut_{false};
  std::thread thread_;
};

}  // namespace

TEST_F(StreamPositionTest, OnlyAviFileStreamsMoveWithoutTheGraphOrTheLock) {
  avitest::TempDir dir;
  const std::string path = dir.Path("moved.avi");
  const auto pictures = avitest::WriteRgbAvi(path, 32, 16, 10);
  ASSERT_EQ(InitVideo2(0, path.c_str(), 0), 1);
  ASSERT_EQ(InitVideo2(4, path.c_str(), 0), 1);
  ASSERT_EQ(PlayVideo(), 1);
  ASSERT_NE(GetImage(0, 0), nullptr);
  g_streams[9].frameCounter = 3;  // not in use: left alone

  DbgCapture log;
  HeldStreamsLock lock;
  __int64 position = 6;
  // With no media file the graph has no media seeking, so a time format
  // given would fail if the graph were asked.
  EXPECT_EQ(AviSetPosition(&position, &TIME_FORMAT_MEDIA_TIME), 1);
  EXPECT_TRUE(lock.Release()) << "AviSetPosition waited for g_csStreams";
  EXPECT_EQ(log.Text(), "");
  EXPECT_EQ(GetFrame(0), 6);
  EXPECT_EQ(GetFrame(4), 6);
  EXPECT_EQ(GetFrame(9), 3);
  for (int iSource : {0, 4}) {
    const FrameData* frame = GetImage(iSource, 0);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->frameNumber, 7);
    EXPECT_EQ(ImageOf(frame, pictures[6].size()), pictures[6]);
  }
  // Back to the start.
  position = 0;
  ASSERT_EQ(AviSetPosition(&position, nullptr), 1);
  EXPECT_EQ(ImageOf(GetImage(0, 0), pictures[0].size()), pictures[0]);
}

TEST_F(StreamPositionTest, NoStreamOrNoPositionChangesNothing) {
  g_streams[2].frameCounter = 5;
  __int64 position = 40;
  DbgCapture log;
  EXPECT_EQ(AviSetPosition(&position, nullptr), 1);
  EXPECT_EQ(GetFrame(2), 5);
  EXPECT_EQ(AviSetPosition(nullptr, &TIME_FORMAT_FRAME), 0);
  EXPECT_EQ(AviGetPosition(nullptr, &TIME_FORMAT_FRAME), 0);
  // No media file: the graph has no position.
  EXPECT_EQ(AviGetPosition(&position, nullptr), 0);
  EXPECT_EQ(position, -1);
  EXPECT_EQ(log.Text(), "");
}

// A GUID that is no time format is refused before any stream moves, with
// the graph's line, whether or not a graph stream is in use.
TEST_F(StreamPositionTest, AnUnknownTimeFormatMovesNoStream) {
  TempDir media;
  const std::string clip = media.File("clip.mp4");
  WriteMediaFile(clip, {.container = "mp4", .codec = "mpeg4", .frames = 20});
  avitest::TempDir dir;
  const std::string path = dir.Path("input.avi");
  avitest::WriteRgbAvi(path, 32, 16, 20);
  constexpr GUID kNoTimeFormat = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
  for (bool withMediaFile : {false, true}) {
    SCOPED_TRACE(withMediaFile ? "with a media file" : "AVI files only");
    ASSERT_EQ(InitVideo2(0, path.c_str(), 0), 1);
    if (withMediaFile) {
      ASSERT_EQ(InitVideo(1, AsPath(Utf16(clip)), 0), 1);
    }
    ASSERT_EQ(PlayVideo(), 1);
    __int64 position = 12;
    DbgCapture log;
    EXPECT_EQ(AviSetPosition(&position, &kNoTimeFormat), 0);
    EXPECT_EQ(log.Text(), "Failed to set time format (0x80070057)\n");
    EXPECT_EQ(GetFrame(0), 0);
    ASSERT_TRUE(StopAndWait());
  }
}

TEST_F(StreamPositionTest, AviFileAndMediaFileStreamsMoveTogether) {
  TempDir media;
  const std::string clip = media.File("clip.mp4");
  WriteMediaFile(clip, {.container = "mp4", .codec = "mpeg4", .frames = 100});
  const std::vector<Picture> decoded = DecodeWithFFmpeg(clip);
  ASSERT_EQ(decoded.size(), 100u);
  avitest::TempDir dir;
  const std::string path = dir.Path("input.avi");
  const auto pictures = avitest::WriteRgbAvi(path, 32, 16, 80);
  ASSERT_EQ(InitVideo2(0, path.c_str(), 10), 1);
  ASSERT_EQ(InitVideo(1, AsPath(Utf16(clip)), 11), 1);
  ASSERT_EQ(PlayVideo(), 1);
  auto taken = TakeFrames({0, 1}, 5, 10);
  ASSERT_GE(taken[1].size(), 5u);

  __int64 position = 50;
  ASSERT_EQ(AviSetPosition(&position, nullptr), 1);
  EXPECT_EQ(GetFrame(0), 50);
  // The file's producer may already have delivered the first frame of the
  // new position, which waits for the host.
  const int64_t counter = GetFrame(1);
  EXPECT_TRUE(counter == 50 || counter == 51) << counter;
  const FrameData* moved = GetImage(1, 1);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->frameNumber, 50);
  EXPECT_EQ(moved->userValue, 11);
  EXPECT_EQ(ClosestPicture(ImageOf(moved, decoded[50].size()), decoded), 50u);
  const FrameData* next = GetImage(1, 1);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->frameNumber, 51);
  EXPECT_EQ(ClosestPicture(ImageOf(next, decoded[51].size()), decoded), 51u);

  const FrameData* frame = GetImage(0, 0);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->frameNumber, 51);
  EXPECT_EQ(ImageOf(frame, pictures[50].size()), pictures[50]);

  // The graph counts frames; a time format given once stays in effect.
  __int64 now = -1;
  ASSERT_EQ(AviGetPosition(&now, nullptr), 1);
  EXPECT_GE(now, 50);
  EXPECT_LT(now, 100);
  ASSERT_EQ(AviGetPosition(&now, &TIME_FORMAT_MEDIA_TIME), 1);
  ASSERT_EQ(AviGetPosition(&now, nullptr), 1);
  EXPECT_GE(now, 50 * 400'000) << "100-ns units at 25 frames a second";

  DbgCapture log;
  EXPECT_EQ(AviSetRate(2.0), 1);
  EXPECT_EQ(AviSetRate(0), 0);
  EXPECT_EQ(log.Text(), "Failed to set playback rate (0x80070057)\n");
}

TEST_F(StreamPositionTest, StreamsWhoseChainsAResetRemovedAreNotSought) {
  TempDir media;
  const std::string clip = media.File("clip.mp4");
  WriteMediaFile(clip, {.container = "mp4", .codec = "mpeg4", .frames = 20});
  ASSERT_EQ(InitVideo(3, AsPath(Utf16(clip)), 0), 1);
  ResetGraph();  // stream 3 stays in use, without a chain
  avitest::TempDir dir;
  const std::string path = dir.Path("input.avi");
  const auto pictures = avitest::WriteRgbAvi(path, 32, 16, 10);
  ASSERT_EQ(InitVideo2(0, path.c_str(), 0), 1);
  ASSERT_EQ(PlayVideo(), 1);
  DbgCapture log;
  __int64 position = 4;
  EXPECT_EQ(AviSetPosition(&position, nullptr), 1);
  EXPECT_EQ(log.Text(), "");
  const FrameData* frame = GetImage(0, 0);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(ImageOf(frame, pictures[4].size()), pictures[4]);
}

TEST_F(StreamPositionTest, FailedSeekLeavesTheGraphStreamsCounters) {
  AddCamera("Cam", VIRTUAL_CAMERA_RGB24);
  ASSERT_EQ(InitVideo(0, 0), 1);
  ASSERT_EQ(PlayVideo(), 1);
  ASSERT_NE(GetImage(0, 1), nullptr);
  DbgCapture log;
  __int64 position = 1000;
  // A camera alone gives the graph nothing to seek.
  EXPECT_EQ(AviSetPosition(&position, nullptr), 0);
  EXPECT_EQ(log.Text(), "Failed to set position\n");
  EXPECT_LT(GetFrame(0), 1000);
  EXPECT_EQ(GetImage(0, 0), nullptr) << "the buffer was emptied";
}

TEST(StreamPositionWithoutLibrary, CallsFailBeforeStart) {
  __int64 position = 0;
  EXPECT_EQ(AviGetPosition(&position, nullptr), 0);
  EXPECT_EQ(AviSetPosition(&position, nullptr), 0);
  EXPECT_EQ(AviSetRate(1.0), 0);
  EXPECT_EQ(InitVideo2(0, "/tmp/none.avi", 0), 0);
}
