// What an AVI-file stream hands out, compared with FFmpeg's own reading of
// the file: frame N is FFmpeg's frame N for B-frame streams (packed ones
// too), read in order and after a jump; the length is the number of frames
// there are; the format describes the frames' bytes.
#include "stream_host.h"

#include <avi_fixtures.h>
#include <support/dbg_capture.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>

namespace {

using AviFileFramesTest = StreamsTest;

// The largest difference of one byte on each row of two bottom-up 24-bit
// pictures of the given size; empty when the sizes differ.
std::vector<int> RowDifferences(const avitest::Bytes& a, const avitest::Bytes& b, int width, int height) {
  const size_t stride = avitest::Stride24(width);
  if (a.size() < stride * height || b.size() < stride * height) return {};
  std::vector<int> rows(static_cast<size_t>(height), 0);
  for (size_t y = 0; y < static_cast<size_t>(height); ++y)
    for (size_t x = 0; x < static_cast<size_t>(width) * 3; ++x)
      rows[y] = std::max(rows[y], std::abs(int{a[y * stride + x]} - int{b[y * stride + x]}));
  return rows;
}

// Frames of these test pictures differ by 37 in red everywhere: a wrong
// frame is far beyond what two conversions of one picture differ by.
constexpr int kSameFrame = 8;

// The frame the stream hands out next is FFmpeg's frame `position`.
void ExpectFrame(int iSource, const std::vector<avitest::Bytes>& ffmpeg, int position, int width, int height) {
  const FrameData* frame = GetImage(iSource, 0);
  ASSERT_NE(frame, nullptr) << "position " << position;
  EXPECT_EQ(frame->frameNumber, position + 1);
  const size_t bytes = avitest::Stride24(width) * height;
  const auto rows = RowDifferences(avitest::Bytes(frame->pImage, frame->pImage + bytes), ffmpeg[position], width, height);
  ASSERT_EQ(rows.size(), static_cast<size_t>(height));
  EXPECT_LE(*std::max_element(rows.begin(), rows.end()), kSameFrame) << "position " << position;
}

struct BFrameFile {
  const char* name;
  const char* encoder;
  FOURCC tag;
};

class BFrameFileTest : public AviFileFramesTest, public ::testing::WithParamInterface<BFrameFile> {};

TEST_P(BFrameFileTest, FrameNIsFfmpegsFrameNInOrderAndAfterAJump) {
  constexpr int kWidth = 160, kHeight = 120, kFrames = 73;
  avitest::TempDir dir;
  const std::string path = dir.Path("bframes.avi");
  // libxvid writes B-frames packed into the AVI chunks, as XviD and DivX do.
  avitest::WriteWithFfmpeg(path, GetParam().encoder, kWidth, kHeight, kFrames, false, 12, 2, {}, GetParam().tag);
  const auto ffmpeg = avitest::DecodeWithFfmpeg(path);
  ASSERT_GT(ffmpeg.size(), 60u);

  DbgCapture log;
  ASSERT_EQ(InitVideo2(0, path.c_str(), 0), 1) << log.Text();
  __int64 length = 0;
  ASSERT_EQ(AviGetDuration(0, &length), 1);
  EXPECT_EQ(length, static_cast<__int64>(ffmpeg.size()));
  ASSERT_EQ(PlayVideo(), 1);
  for (int i = 0; i < static_cast<int>(ffmpeg.size()); ++i) ExpectFrame(0, ffmpeg, i, kWidth, kHeight);
  EXPECT_EQ(GetImage(0, 0), nullptr) << "no frame past the last";

  std::mt19937 random(20);
  std::uniform_int_distribution<int> anywhere(0, static_cast<int>(ffmpeg.size()) - 1);
  for (int jump = 0; jump < 20; ++jump) {
    __int64 position = anywhere(random);
    ASSERT_EQ(AviSetPosition(&position, nullptr), 1);
    ExpectFrame(0, ffmpeg, static_cast<int>(position), kWidth, kHeight);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, BFrameFileTest,
                         ::testing::Values(BFrameFile{"PackedXvid", "libxvid", mmioFOURCC('X', 'V', 'I', 'D')},
                                           BFrameFile{"H264", "libx264", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
