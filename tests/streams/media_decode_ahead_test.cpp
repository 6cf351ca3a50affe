// A Motion JPEG file on the media-file road: its decompressor decodes the
// frames after the one on its way on worker threads. Every frame reaches
// the host with the number and the picture it has when the whole graph runs
// on one core, through a seek, a stop and a new play.
#include "stream_host.h"

#include <avi_fixtures.h>
#include <codecs/usable_cores.h>
#include <media_fixtures.h>
#include <support/one_core.h>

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
    const OneCore pinned;  // the graph's threads start on this one
    ASSERT_TRUE(pinned.ok());
    oneCore = Play(&oneCoreThreads);
  }
  ASSERT_EQ(oneCore.size(), size_t{kFrames + 10});
  const std::vector<TakenPicture> taken = Play(&threads);
  ASSERT_EQ(taken.size(), oneCore.size());
  // The first pass shows every frame once, in order; the pictures of both
  // runs are compared by frame number, since the stop may drop the frame
  // left in the buffer on one run and not on the other.
  for (size_t i = 0; i < size_t{kFrames}; ++i) ASSERT_EQ(oneCore[i].frameNumber, static_cast<int64_t>(i));
  for (size_t i = 0; i < taken.size(); ++i) {
    ASSERT_GE(taken[i].frameNumber, 0) << "frame " << i;
    ASSERT_LT(taken[i].frameNumber, kFrames) << "frame " << i;
    EXPECT_TRUE(taken[i].picture == oneCore[static_cast<size_t>(taken[i].frameNumber)].picture) << "frame " << i;
  }
  auto numbersFollow = [](const std::vector<TakenPicture>& run, size_t from, size_t to) {
    for (size_t i = from + 1; i < to; ++i)
      if (run[i].frameNumber != run[i - 1].frameNumber + 1) return false;
    return true;
  };
  const std::vector<TakenPicture>* runs[] = {&oneCore, &taken};
  for (const std::vector<TakenPicture>* run : runs) {
    EXPECT_TRUE(numbersFollow(*run, 0, kFrames));
    EXPECT_EQ((*run)[kFrames].frameNumber, 10) << "the seek";
    EXPECT_TRUE(numbersFollow(*run, kFrames, kFrames + 5));
    // After the stop: the next frame, or the one after when the stop
    // dropped the frame the buffer kept.
    const int64_t resumed = (*run)[kFrames + 5].frameNumber;
    EXPECT_TRUE(resumed == 15 || resumed == 16) << resumed;
    EXPECT_TRUE(numbersFollow(*run, kFrames + 5, run->size()));
  }
  EXPECT_GE(threads, oneCoreThreads + 2) << "workers decode ahead";
}
