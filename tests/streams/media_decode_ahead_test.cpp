// A Motion JPEG file on the media-file road: its decompressor decodes the
// frames after the one on its way on worker threads. Every frame reaches
// the host with the number and the picture it has when the whole graph runs
// on one core, through a seek, a stop and a new play.
#include "stream_host.h"

#include <avi_fixtures.h>
#include <codecs/usable_cores.h>
#include <media_fixtures.h>

#include <filesystem>

namespace {

constexpr int kFrames = 60;

class MediaDecodeAheadTest : public StreamsTest {
 protected:
  void SetUp() override {
    StreamsTest::SetUp();
    if (UsableCores() < 3) GTEST_SKIP() << "decoding ahead takes two workers beside the streaming thread";
    path_ = dir_.File("mjpeg.avi");
    // Rows of 334 pixels are padded in the library's pictures.
    WriteMediaFile(path_, {.container = "avi", .codec = "mjpeg", .width = 334, .height = 98, .frames = kFrames});
  }

  // Plays the file as fast as it decodes: every frame, a seek back to
  // frame 10 and the frames from there, then a stop and a new play that
  // goes on with the next frame. The threads alive meanwhile go by threads.
  std::vector<TakenPicture> Play(int* threads) {
    std::vector<TakenPicture> taken;
    EXPECT_EQ(InitVideo(0, AsPath(Utf16(path_)), 0), 1);
    EXPECT_EQ(AviSetRate(1000), 1);
    EXPECT_EQ(PlayVideo(), 1);
    taken = TakePictures(0, kFrames, 20);
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    *threads = static_cast<int>(std::distance(begin(tasks), end(tasks)));
    __int64 position = 10;
    EXPECT_EQ(AviSetPosition(&position, nullptr), 1);
    for (const TakenPicture& picture : TakePictures(0, 5, 20)) taken.push_back(picture);
    EXPECT_TRUE(StopAndWait());
    EXPECT_EQ(PlayVideo(), 1);
    for (const TakenPicture& picture : TakePictures(0, 5, 20)) taken.push_back(picture);
    EXPECT_TRUE(StopAndWait());
    return taken;
  }

  TempDir dir_;
  std::string path_;
};

}  // namespace

TEST_F(MediaDecodeAheadTest, FramesAndNumbersAreThoseOfOneCore) {
  int oneCoreThreads = 0, threads = 0;
  std::vector<TakenPicture> oneCore;
  {
    const avitest::OneCoreThread pinned;  // the graph's threads start on this one
    oneCore = Play(&oneCoreThreads);
  }
  ASSERT_EQ(oneCore.size(), size_t{kFrames + 10});
  const std::vector<TakenPicture> taken = Play(&threads);
  ASSERT_EQ(taken.size(), oneCore.size());
  for (size_t i = 0; i < taken.size(); ++i) {
    EXPECT_EQ(taken[i].frameNumber, oneCore[i].frameNumber) << "frame " << i;
    EXPECT_TRUE(taken[i].picture == oneCore[i].picture) << "frame " << i;
  }
  EXPECT_EQ(taken[kFrames].frameNumber, 10) << "the seek";
  EXPECT_GE(threads, oneCoreThreads + 2) << "workers decode ahead";
}
