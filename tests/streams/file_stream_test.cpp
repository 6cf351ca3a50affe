// Media-file streams through the exported calls: every frame of the file
// reaches the host once, with its own number and its own picture, at any
// rate and across a stop and a new play.
#include "stream_host.h"

#include <core/library_state.h>
#include <core/stream_frame_buffer.h>
#include <graph/video_graph.h>

#include <media_fixtures.h>
#include <support/picture_compare.h>
#include <support/dbg_capture.h>

#include <chrono>
#include <thread>

namespace {

using FileStreamTest = StreamsTest;

// The frames carry the numbers from `first` on, each with FFmpeg's picture
// of that frame. The MJPEG decompressor upsamples chroma its own way: its
// pictures are only close to FFmpeg's (neighbouring frames are far apart).
void ExpectFramesFrom(const std::vector<TakenPicture>& taken, int64_t first, const std::vector<Picture>& expected,
                      bool lossy, const std::string& what) {
  for (size_t i = 0; i < taken.size(); ++i) {
    const int64_t number = first + static_cast<int64_t>(i);
    ASSERT_EQ(taken[i].frameNumber, number) << what << ", frame " << i;
    ASSERT_LT(number, static_cast<int64_t>(expected.size())) << what;
    const bool same = lossy ? Psnr(taken[i].picture, expected[number]) > 30 : taken[i].picture == expected[number];
    ASSERT_TRUE(same) << what << ": frame " << number << " has another's picture";
  }
}

struct ClipCase {
  const char* name;
  const char* file;
  ClipRecipe recipe;
};

// One file per decoder: libavcodec with frame threads and B-frames held
// back for reordering, and the MJPEG decompressor behind the AVI splitter.
const ClipCase kClips[] = {
    {"Mp4H264", "clip.mp4", {.container = "mp4", .codec = "libx264", .frames = 120, .bFrames = 2}},
    {"AviMpeg4", "clip.avi", {.container = "avi", .codec = "mpeg4", .frames = 120}},
    {"AviMjpeg", "clip.avi", {.container = "avi", .codec = "mjpeg", .width = 176, .height = 144, .frames = 120}},
};

class FileStreamClips : public FileStreamTest, public testing::WithParamInterface<ClipCase> {
 protected:
  void SetUp() override {
    FileStreamTest::SetUp();
    path_ = dir_.File(GetParam().file);
    WriteMediaFile(path_, GetParam().recipe);
    expected_ = DecodeWithFFmpeg(path_);
    ASSERT_EQ(expected_.size(), static_cast<size_t>(GetParam().recipe.frames));
    lossy_ = std::string(GetParam().recipe.codec) == "mjpeg";
  }

  // Plays the file from the start at `rate` and takes every frame.
  std::vector<TakenPicture> PlayThrough(double rate) {
    DbgCapture log;
    EXPECT_EQ(InitVideo(0, AsPath(Utf16(path_)), 5), 1) << log.Text();
    EXPECT_EQ(AviSetRate(rate), 1);
    EXPECT_EQ(PlayVideo(), 1);
    std::vector<TakenPicture> taken = TakePictures(0, expected_.size(), 20);
    EXPECT_TRUE(StopAndWait());
    return taken;
  }

  TempDir dir_;
  std::string path_;
  std::vector<Picture> expected_;
  bool lossy_ = false;
};

TEST_P(FileStreamClips, EveryFrameComesOnceAtAHighRate) {
  for (int run = 0; run < 30; ++run) {
    const std::vector<TakenPicture> taken = PlayThrough(1000);
    const std::string what = "run " + std::to_string(run);
    ASSERT_EQ(taken.size(), expected_.size()) << what;
    ExpectFramesFrom(taken, 0, expected_, lossy_, what);
    if (HasFatalFailure()) return;
  }
}

// The rate changes while frames are held in the decoder and the buffer:
// the faster segment goes on with the first frame the host has not had.
TEST_P(FileStreamClips, ARateChangeWhilePlayingLosesNoFrame) {
  for (int run = 0; run < 10; ++run) {
    const std::string what = "run " + std::to_string(run);
    ASSERT_EQ(InitVideo(0, AsPath(Utf16(path_)), 5), 1);
    ASSERT_EQ(AviSetRate(1), 1);
    ASSERT_EQ(PlayVideo(), 1);
    std::vector<TakenPicture> taken = TakePictures(0, 3 + run, 20);
    ASSERT_EQ(AviSetRate(1000), 1);
    std::vector<TakenPicture> rest = TakePictures(0, expected_.size() - taken.size(), 20);
    taken.insert(taken.end(), rest.begin(), rest.end());
    ASSERT_TRUE(StopAndWait());
    ASSERT_EQ(taken.size(), expected_.size()) << what;
    ExpectFramesFrom(taken, 0, expected_, lossy_, what);
    if (HasFatalFailure()) return;
  }
}

// Each stop finds frames held in the decoder, in the buffer and in the
// producer waiting for the host; each new play goes on with the first frame
// that did not reach the host's buffer (the one still untaken there goes
// with the buffer), numbered as such.
TEST_P(FileStreamClips, StopAndPlayAgainGoOnWithTheNextFrame) {
  ASSERT_EQ(InitVideo(0, AsPath(Utf16(path_)), 5), 1);
  ASSERT_EQ(AviSetRate(1000), 1);
  int64_t next = 0;
  for (size_t stretch = 1; next < static_cast<int64_t>(expected_.size()); ++stretch) {
    const std::string what = "from frame " + std::to_string(next);
    ASSERT_EQ(PlayVideo(), 1);
    const size_t left = expected_.size() - static_cast<size_t>(next);
    const std::vector<TakenPicture> taken = TakePictures(0, std::min(stretch, left), 20);
    ASSERT_FALSE(taken.empty()) << what;
    ExpectFramesFrom(taken, next, expected_, lossy_, what);
    if (HasFatalFailure()) return;
    // With frames left past the one the buffer keeps, the producer comes to
    // wait behind it, with the decoder full behind the producer.
    if (left >= taken.size() + 2) FrameBufferUse(g_streams[0])->AwaitWaiters(1);
    ASSERT_TRUE(StopAndWait());
    next += static_cast<int64_t>(taken.size());
    const int64_t counter = GetFrame(0);
    ASSERT_GE(counter, next) << what;
    ASSERT_LE(counter, next + 1) << what << ": only the frame left in the buffer is skipped";
    next = counter;
  }
}

// A seek right after the play, while the first frames are on their way to
// the library, then a rate change before the host has taken anything: no
// frame from before the seek comes out, and the faster segment goes on from
// the sought frame, not from where the stream was before the seek.
TEST_P(FileStreamClips, ARateChangeRightAfterASeekGoesOnFromTheSoughtFrame) {
  for (int run = 0; run < 5; ++run) {
    const std::string what = "run " + std::to_string(run);
    ASSERT_EQ(InitVideo(0, AsPath(Utf16(path_)), 5), 1);
    ASSERT_EQ(AviSetRate(1), 1);
    ASSERT_EQ(PlayVideo(), 1);
    __int64 position = 37;
    ASSERT_EQ(AviSetPosition(&position, nullptr), 1);
    ASSERT_EQ(AviSetRate(1000), 1);
    const std::vector<TakenPicture> taken = TakePictures(0, 10, 20);
    ASSERT_TRUE(StopAndWait());
    ASSERT_EQ(taken.size(), 10u) << what;
    ExpectFramesFrom(taken, 37, expected_, lossy_, what);
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, FileStreamClips, testing::ValuesIn(kClips),
                         [](const testing::TestParamInfo<ClipCase>& info) { return info.param.name; });

// A splitter cannot seek until its input is connected, so it misses the
// rate that the graph hands every filter joining it; asking for the graph's
// rate again must still reach it.
TEST_F(FileStreamTest, TheRateReachesASplitterThatJoinedAfterItWasSet) {
  TempDir dir;
  const std::string first = dir.File("first.avi"), second = dir.File("second.avi");
  WriteMediaFile(first, {.container = "avi", .codec = "mpeg4", .frames = 10});
  WriteMediaFile(second, {.container = "avi", .codec = "mpeg4", .frames = 10});
  ASSERT_EQ(InitVideo(0, AsPath(Utf16(first)), 0), 1);
  ASSERT_EQ(AviSetRate(1000), 1);
  ASSERT_EQ(InitVideo(1, AsPath(Utf16(second)), 0), 1);
  ASSERT_EQ(AviSetRate(1000), 1);
  ComPtr<IEnumFilters> filters;
  ASSERT_EQ(g_pGraph->pGraph->EnumFilters(filters.put()), S_OK);
  int seekable = 0;
  IBaseFilter* filter = nullptr;
  while (filters->Next(1, &filter, nullptr) == S_OK && filter) {
    ComPtr<IBaseFilter> owned(filter);
    ComPtr<IMediaSeeking> seeking = owned.As<IMediaSeeking>();
    DWORD capabilities = 0;
    if (!seeking || FAILED(seeking->GetCapabilities(&capabilities)) || !capabilities) continue;
    ++seekable;
    double rate = 0;
    EXPECT_EQ(seeking->GetRate(&rate), S_OK);
    EXPECT_EQ(rate, 1000);
  }
  EXPECT_EQ(seekable, 2);  // the two splitters
}

}  // namespace
