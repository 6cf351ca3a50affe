// All 32 streams at once, virtual cameras and media files, set up, played,
// read, stopped and set up again, round after round. Each round binds its
// streams with the round's number as user value, so a frame kept from an
// earlier round shows itself.
#include "stream_host.h"

#include <media_fixtures.h>

#include <set>

namespace {

using StreamStressTest = StreamsTest;

constexpr int kCameras = 24;
constexpr int kStreams = 32;
constexpr int kRounds = 4;

}  // namespace

TEST_F(StreamStressTest, ThirtyTwoStreamsPlayStopAndPlayAgain) {
  TempDir dir;
  const std::string path = dir.File("clip.mp4");
  WriteMediaFile(path, {.container = "mp4", .codec = "mpeg4", .width = 64, .height = 48, .frames = 400});
  const std::u16string widePath = Utf16(path);
  for (int i = 0; i < kCameras; ++i) {
    const std::string name = "Cam " + std::to_string(i);
    AddCamera(name.c_str(), i % 2 ? VIRTUAL_CAMERA_YUY2 : VIRTUAL_CAMERA_RGB24, 64, 48, 60);
  }
  std::vector<int> streams;
  for (int i = 0; i < kStreams; ++i) streams.push_back(i);

  for (int round = 1; round <= kRounds; ++round) {
    for (int i = 0; i < kStreams; ++i) {
      const int set = i < kCameras ? InitVideo(i, round) : InitVideo(i, AsPath(widePath), round);
      ASSERT_EQ(set, 1) << "stream " << i << " round " << round;
    }
    ASSERT_EQ(PlayVideo(), 1);
    auto taken = TakeFrames(streams, 3, 30);
    for (int i = 0; i < kStreams; ++i) {
      EXPECT_GE(taken[i].size(), 3u) << "stream " << i << " round " << round;
      for (const TakenFrame& frame : taken[i]) {
        EXPECT_EQ(frame.iSource, i);
        EXPECT_EQ(frame.userValue, round) << "stream " << i;
      }
    }
    // Half the rounds stop while the file streams' producers are held.
    if (round % 2) GetImage(kStreams - 1, 1);
    ASSERT_TRUE(StopAndWait(20)) << "round " << round;
    for (int i = 0; i < kStreams; ++i) EXPECT_EQ(GetImage(i, 0), nullptr) << "stream " << i;
  }
}
