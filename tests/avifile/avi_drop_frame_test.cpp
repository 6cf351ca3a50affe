// Files with drop frames as FFmpeg writes them: a frame-rate change leaves
// gaps in the timestamps, and the AVI muxer fills each gap with an empty
// chunk, which shows the picture before it again. The frame reader must put
// every picture where FFmpeg's own reading of the file puts it, whether the
// frames are read in order or in any other.
#include "avi_fixtures.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <random>

using namespace avitest;

namespace {

struct DropCase {
  const char* name;
  const char* encoder;
  FOURCC tag;
  int gop;
  int bFrames;
  bool exact;  // decoded by FFmpeg on both sides, so equal to the byte
  const std::vector<int>* dropped;
};

void PrintTo(const DropCase& value, std::ostream* out) {
  *out << value.name;
}

constexpr int kWidth = 64, kHeight = 48, kFrames = 60;
// The first at position 1, as a rate change makes it; a run of two; one just
// before a key frame and one just after it.
const std::vector<int> kDropped = {1, 7, 8, 24, 26, 51};
// A long freeze, as a capture that stalled leaves it: more empty chunks in
// a row than a decoder holds pictures back, behind a picture that waits in
// the decoder for the packets after them.
const std::vector<int> kFrozen = [] {
  std::vector<int> frozen = {1};
  for (int i = 10; i < 50; ++i) frozen.push_back(i);
  return frozen;
}();

class DropFrames : public ::testing::TestWithParam<DropCase> {
 protected:
  void SetUp() override {
    const DropCase& c = GetParam();
    if (!avcodec_find_encoder_by_name(c.encoder)) GTEST_SKIP() << "no encoder " << c.encoder;
    path_ = dir_.Path(std::string(c.name) + ".avi");
    WriteWithFfmpeg(path_, c.encoder, kWidth, kHeight, kFrames, true, c.gop, c.bFrames, *c.dropped, c.tag);
    shown_ = ShownByFfmpeg(path_, kFrames);
  }

  // Whether the reader's picture at a position is FFmpeg's: the same bytes
  // where both sides decode with FFmpeg, else close to it and closer than
  // to the pictures around it.
  void ExpectShown(const Bytes& picture, LONG position) {
    const size_t at = static_cast<size_t>(position);
    if (GetParam().exact) {
      EXPECT_EQ(picture, shown_[at]) << "position " << position;
      return;
    }
    const double likeness = Psnr(picture, shown_[at]);
    EXPECT_GE(likeness, kDecodersAgree) << "position " << position;
    for (size_t other : {at - 1, at + 1}) {
      if (other < shown_.size() && shown_[other] != shown_[at]) {
        EXPECT_LT(Psnr(picture, shown_[other]), likeness) << "position " << position << " against " << other;
      }
    }
  }

  TempDir dir_;
  std::string path_;
  std::vector<Bytes> shown_;
};

}  // namespace

TEST_P(DropFrames, TheFileHoldsAnEmptyChunkForEachDroppedFrame) {
  FrameReader reader(path_);
  ASSERT_TRUE(reader.ok());
  // Chunks come in coding order, so with B-frames the gaps lie where the
  // decoding times leave them, and the stream is longer by the delay that
  // keeps those times from being negative. The encoder steps its first
  // decoding times by the first gap (the drop at 1), which leaves one more.
  const bool codingOrder = GetParam().bFrames > 0;
  ASSERT_EQ(reader.Length(), codingOrder ? kFrames + 1 : kFrames);
  const std::vector<int>& all = *GetParam().dropped;
  size_t empty = 0;
  for (LONG i = 0; i < reader.Length(); ++i) {
    LONG bytes = -1;
    ASSERT_EQ(AVIStreamRead(reader.Stream(), i, 1, nullptr, 0, &bytes, nullptr), AVIERR_OK);
    if (bytes == 0) ++empty;
    if (codingOrder) continue;
    const bool dropped = std::find(all.begin(), all.end(), i) != all.end();
    EXPECT_EQ(bytes == 0, dropped) << "chunk " << i;
    if (dropped) {
      EXPECT_EQ(shown_[static_cast<size_t>(i)], shown_[static_cast<size_t>(i - 1)]);
    }
  }
  EXPECT_EQ(empty, codingOrder ? all.size() + 1 : all.size());
}

TEST_P(DropFrames, SequentialReadsShowWhatFfmpegShows) {
  FrameReader reader(path_);
  ASSERT_TRUE(reader.ok());
  for (LONG i = 0; i < kFrames; ++i) ExpectShown(reader.Frame(i), i);
}

TEST_P(DropFrames, RandomAccessShowsWhatFfmpegShows) {
  std::vector<LONG> order(kFrames);
  for (LONG i = 0; i < kFrames; ++i) order[static_cast<size_t>(i)] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  // Backwards across a drop frame, and on from a drop frame's position.
  order.insert(order.begin(), {9, 8, 7, 2, 3});
  FrameReader reader(path_);
  ASSERT_TRUE(reader.ok());
  for (LONG i : order) ExpectShown(reader.Frame(i), i);
}

INSTANTIATE_TEST_SUITE_P(
    FrameReader, DropFrames,
    ::testing::Values(DropCase{"mpeg4_dx50", "mpeg4", mmioFOURCC('D', 'X', '5', '0'), 25, 0, true, &kDropped},
                      DropCase{"mpeg4_fmp4", "mpeg4", 0, 25, 0, true, &kDropped},
                      DropCase{"h264", "libx264", 0, 25, 0, true, &kDropped},
                      DropCase{"mjpeg", "mjpeg", 0, 1, 0, false, &kDropped},
                      DropCase{"mpeg4_frozen", "mpeg4", 0, 25, 0, true, &kFrozen},
                      DropCase{"h264_frozen", "libx264", 0, 25, 0, true, &kFrozen},
                      // B-frames: the chunks come in coding order, and a
                      // picture shows where FFmpeg's timestamps put it.
                      DropCase{"mpeg4_bframes", "mpeg4", 0, 25, 2, true, &kDropped},
                      DropCase{"h264_bframes", "libx264", 0, 25, 3, true, &kDropped},
                      DropCase{"mpeg4_bframes_frozen", "mpeg4", 0, 25, 2, true, &kFrozen},
                      DropCase{"h264_bframes_frozen", "libx264", 0, 25, 3, true, &kFrozen}),
    [](const auto& info) { return std::string(info.param.name); });
