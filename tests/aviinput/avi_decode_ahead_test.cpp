// A Motion JPEG AVI-file stream decodes the frames after the one the host
// holds on worker threads; GetImage still hands out, in order and after
// jumps, the frames and numbers of a stream that has one core, and a stream
// closed while its workers decode ends them.
#include "stream_host.h"

#include <avi_fixtures.h>
#include <avi_frame_reader.h>
#include <codecs/usable_cores.h>
#include <core/library_state.h>
#include <support/one_core.h>

#include <string>
#include <vector>

namespace {

constexpr int kWidth = 333, kHeight = 98, kFrames = 60;

class AviDecodeAheadTest : public StreamsTest {
 protected:
  void SetUp() override {
    StreamsTest::SetUp();
    if (UsableCores() < 3) GTEST_SKIP() << "decoding ahead takes two workers beside the host's thread";
    path_ = dir_.Path("mjpeg.avi");
    avitest::WriteWithFfmpeg(path_, "mjpeg", kWidth, kHeight, kFrames);
    const OneCore oneCore;
    ASSERT_TRUE(oneCore.ok());
    avitest::FrameReader reader(path_);
    ASSERT_TRUE(reader.ok());
    for (LONG i = 0; i < kFrames; ++i) oneCore_.push_back(reader.Frame(i));
  }

  // The next frame the stream hands out is the one-core frame at position.
  void ExpectFrame(int position) {
    const FrameData* frame = GetImage(0, 0);
    ASSERT_NE(frame, nullptr) << "position " << position;
    EXPECT_EQ(frame->frameNumber, position + 1);
    const avitest::Bytes& expected = oneCore_[static_cast<size_t>(position)];
    EXPECT_EQ(avitest::Bytes(frame->pImage, frame->pImage + expected.size()), expected) << "position " << position;
  }

  static uint64_t DecodedAhead() {
    return static_cast<avifile::AviFrameReader*>(g_streams[0].pGetFrame)->Statistics().decodedAhead;
  }

  avitest::TempDir dir_;
  std::string path_;
  std::vector<avitest::Bytes> oneCore_;
};

}  // namespace

TEST_F(AviDecodeAheadTest, FramesAndNumbersAreThoseOfOneCoreInOrderAndAfterJumps) {
  ASSERT_EQ(InitVideo2(0, path_.c_str(), 0), 1);
  ASSERT_EQ(PlayVideo(), 1);
  for (int i = 0; i < 20; ++i) ExpectFrame(i);
  EXPECT_GT(DecodedAhead(), 0u);
  // Back, forward, to the frame just taken, and to the end.
  for (int target : {5, 40, 40, 39, kFrames - 1, 0}) {
    __int64 position = target;
    ASSERT_EQ(AviSetPosition(&position, nullptr), 1);
    for (int i = target; i < std::min(target + 3, kFrames); ++i) ExpectFrame(i);
  }
  ExpectFrame(3);
  // Stopped and closed while the workers decode the frames after it.
  EXPECT_EQ(StopVideoAndWait(10000), 1);
}
