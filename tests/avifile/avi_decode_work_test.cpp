// Compressed streams read in order and at random: the pictures FFmpeg's
// own decoding in order gives, each packet sent once when reading in order,
// and a fetch that starts from the key frame at or before it where the key
// frame opens a closed group.
#include "avi_fixtures.h"

#include "avi_frame_reader.h"
#include "codecs/decoder_thread_budget.h"
#include "codecs/usable_cores.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

using namespace avitest;

namespace {

struct WorkCase {
  const char* name;
  const char* encoder;
  int gop;
  int bFrames;
  bool closedGroups;  // every key frame can start decoding on its own
  const char* options = "";
};

void PrintTo(const WorkCase& value, std::ostream* out) {
  *out << value.name;
}

constexpr int kWidth = 64, kHeight = 48, kFrames = 120;

class DecodeWork : public ::testing::TestWithParam<WorkCase> {
 protected:
  void SetUp() override {
    const WorkCase& c = GetParam();
    if (!avcodec_find_encoder_by_name(c.encoder)) GTEST_SKIP() << "no encoder " << c.encoder;
    path_ = dir_.Path(std::string(c.name) + ".avi");
    WriteWithFfmpeg(path_, c.encoder, kWidth, kHeight, kFrames, false, c.gop, c.bFrames, {}, 0, c.options);
    reference_ = DecodeWithFfmpeg(path_);
    ASSERT_EQ(reference_.size(), size_t{kFrames});
  }

  static avifile::AviFrameReader::DecodeStatistics Statistics(const FrameReader& reader) {
    return static_cast<avifile::AviFrameReader*>(reader.GetFrame())->Statistics();
  }

  TempDir dir_;
  std::string path_;
  std::vector<Bytes> reference_;
};

}  // namespace

TEST_P(DecodeWork, ReadingInOrderSendsEachPacketOnce) {
  FrameReader reader(path_);
  ASSERT_TRUE(reader.ok());
  for (LONG i = 0; i < kFrames; ++i) EXPECT_EQ(reader.Frame(i), reference_[static_cast<size_t>(i)]) << "frame " << i;
  const auto cost = Statistics(reader);
  EXPECT_EQ(cost.fetches, uint64_t{kFrames});
  EXPECT_EQ(cost.packetsSent, uint64_t{kFrames}) << "the last frames come from the drained decoder";
}

TEST_P(DecodeWork, RandomFetchesAreExactAndStartNoEarlierThanNeeded) {
  const WorkCase& c = GetParam();
  FrameReader reader(path_);
  ASSERT_TRUE(reader.ok());
  // Key frames, the frames around them, the last frames, and backwards.
  for (LONG target : {LONG{c.gop + 3}, LONG{2 * c.gop - 1}, LONG{c.gop}, LONG{kFrames - 1}, LONG{1}, LONG{kFrames - 2},
                      LONG{2 * c.gop + 1}, LONG{0}}) {
    const auto before = Statistics(reader);
    EXPECT_EQ(reader.Frame(target), reference_[static_cast<size_t>(target)]) << "frame " << target;
    // An open group needs the one before it.
    LONG start = AVIStreamFindSample(reader.Stream(), target, FIND_PREV | FIND_KEY);
    if (!c.closedGroups && start > 0) start = AVIStreamFindSample(reader.Stream(), start - 1, FIND_PREV | FIND_KEY);
    // Beyond the packets from there to the target, the decoder holds back
    // one for each further frame thread and those it reorders; a frame
    // that is a key frame like all others comes alone.
    const uint64_t sent = Statistics(reader).packetsSent - before.packetsSent;
    const int delay = c.gop == 1 ? 0 : UsableCores() + c.bFrames;
    EXPECT_LE(sent, uint64_t(target - start + 1 + delay)) << "frame " << target;
  }
}

INSTANTIATE_TEST_SUITE_P(FrameReader, DecodeWork,
                         ::testing::Values(WorkCase{"h264_bframes", "libx264", 50, 2, true},
                                           WorkCase{"h264", "libx264", 50, 0, true},
                                           // Key frames that B-frames before them refer to.
                                           WorkCase{"h264_open_gop", "libx264", 50, 2, false, "x264-params=open-gop=1"},
                                           WorkCase{"mpeg4_bframes", "mpeg4", 25, 2, false},
                                           WorkCase{"mpeg4_closed_bframes", "mpeg4", 25, 2, true, "flags=+cgop:sc_threshold=1000000000"},
                                           WorkCase{"mpeg4", "mpeg4", 25, 0, true},
                                           WorkCase{"huffyuv", "huffyuv", 1, 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// One budget for every decoder in the process: a decoder alone takes the
// usable cores (at most 16), each that opens beside others an even part
// among them, rounded up. Once each has taken its share again, in whatever
// order, they hold the same part, at most the budget and one thread less
// than their number; one left alone takes the whole budget again.
TEST(DecoderThreadBudget, DecodersOpenAtOnceShareTheUsableCoresEvenly) {
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "decoders keep to one thread under the thread sanitizer";
#else
  ASSERT_EQ(DecoderThreadsInUse().decoders, 0);
  const int budget = UsableCores();
  const auto even = [budget](int holders) { return std::clamp((budget + holders - 1) / holders, 1, 16); };
  constexpr int kHolders = 8;
  std::vector<std::unique_ptr<DecoderThreadShare>> shares;
  for (int holders = 1; holders <= kHolders; ++holders) {
    shares.push_back(std::make_unique<DecoderThreadShare>());
    EXPECT_EQ(shares.back()->threads(), even(holders)) << holders << " holders";
  }
  // The first, which holds the most, takes its share again last.
  for (auto share = shares.rbegin(); share != shares.rend(); ++share) EXPECT_EQ((*share)->Retake(), even(kHolders));
  EXPECT_EQ(DecoderThreadsInUse().threads, kHolders * even(kHolders));
  EXPECT_LE(DecoderThreadsInUse().threads, std::max(budget + kHolders - 1, kHolders));
  EXPECT_EQ(DecoderThreadsInUse().decoders, kHolders);
  shares.resize(1);
  EXPECT_EQ(shares.front()->Retake(), even(1));
  EXPECT_EQ(DecoderThreadsInUse().threads, even(1));
#endif
}
