// Pictures of every width and source format, through the media-file stream
// (the graph's decoders) and the AVI-file stream (AVIStreamGetFrame): every
// row as FFmpeg decodes and converts it.
#include "media_fixtures.h"

#include <platform/avifile.h>
#include <support/picture_compare.h>
#include <support/reference_dib.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <tuple>

namespace {

constexpr int kFrames = 3;
// FFmpeg's decoders give the same picture to both sides; what is left is
// rounding. A damaged column differs by far more: the pattern changes
// steeply from row to row and from column to column.
constexpr int kTolerance = 2;

struct Source {
  const char* name;
  const char* pixels;
  const char* codec;
  int height;  // odd where the format has whole chroma rows
};

constexpr Source kSources[] = {
    {"yuv420p", "yuv420p", "libx264", 6}, {"yuv422p", "yuv422p", "ffv1", 7}, {"yuvj420p", "yuvj420p", "libx264", 6},
    {"YUY2", "yuyv422", "rawvideo", 7},   {"NV12", "nv12", "rawvideo", 6},   {"bgr0", "bgr0", "ffv1", 7},
};

void PrintTo(const Source& source, std::ostream* out) {
  *out << source.name;
}

void DrawSteepPattern(AVFrame* frame, int index) {
  for (int plane = 0; plane < 3; ++plane)
    for (int y = 0; y < frame->height; ++y)
      for (int x = 0; x < frame->width; ++x)
        frame->data[plane][y * frame->linesize[plane] + x] =
            static_cast<uint8_t>(plane == 0 ? 7 * x + 101 * y + 13 * index : 128 + (plane == 1 ? 1 : -1) * (x % 64 - y));
}

class PictureWidthTest : public ::testing::TestWithParam<std::tuple<int, Source>> {
 protected:
  void SetUp() override {
    width_ = std::get<0>(GetParam());
    source_ = std::get<1>(GetParam());
    path_ = dir_.File("clip.avi");
    ClipRecipe recipe{"avi", source_.codec, width_, source_.height};
    recipe.frames = kFrames;
    recipe.pixels = source_.pixels;
    recipe.draw = DrawSteepPattern;
    WriteMediaFile(path_, recipe);
  }

  void ExpectRowsMatch(const std::vector<Picture>& seen, const std::vector<Picture>& expected, int bitCount = 24) {
    ASSERT_EQ(expected.size(), static_cast<size_t>(kFrames));
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < seen.size(); ++i) {
      const RowDifference difference = CompareRows(seen[i], expected[i], width_, source_.height, bitCount);
      EXPECT_LE(difference.worst, kTolerance) << "frame " << i << ": " << difference;
    }
  }

  TempDir dir_;
  std::string path_;
  int width_ = 0;
  Source source_{};
};

TEST_P(PictureWidthTest, MediaFileStreamMatchesFfmpegInEveryRow) {
  FilePlayback playback(path_);
  ASSERT_EQ(playback.built, S_OK);
  playback.Play(kFrames);
  ASSERT_TRUE(WaitForEnd(playback.watch, 30));
  playback.control->Stop();
  ExpectRowsMatch(FrameRecorder::Get().Images(), DecodeWithFFmpeg(path_));
}

TEST_P(PictureWidthTest, AviFileStreamMatchesFfmpegInEveryRow) {
  PAVIFILE file = nullptr;
  PAVISTREAM stream = nullptr;
  ASSERT_EQ(AVIFileOpenA(&file, path_.c_str(), OF_READ | OF_SHARE_DENY_WRITE, nullptr), AVIERR_OK);
  ASSERT_EQ(AVIFileGetStream(file, &stream, streamtypeVIDEO, 0), AVIERR_OK);
  // The frame reader's own format, and 32-bit top-down rows as a host asks.
  BITMAPINFOHEADER topDown32 = {};
  topDown32.biSize = sizeof topDown32;
  topDown32.biWidth = width_;
  topDown32.biHeight = -source_.height;
  topDown32.biPlanes = 1;
  topDown32.biBitCount = 32;
  topDown32.biCompression = BI_RGB;
  for (BITMAPINFOHEADER* wanted : {static_cast<BITMAPINFOHEADER*>(nullptr), &topDown32}) {
    SCOPED_TRACE(wanted ? "32 bits top-down" : "24 bits bottom-up");
    PGETFRAME frames = AVIStreamGetFrameOpen(stream, wanted);
    ASSERT_NE(frames, nullptr);
    std::vector<Picture> seen;
    for (LONG i = 0; i < kFrames; ++i) {
      const auto* header = static_cast<const BITMAPINFOHEADER*>(AVIStreamGetFrame(frames, i));
      if (!header) break;
      const BYTE* bits = reinterpret_cast<const BYTE*>(header) + header->biSize;
      seen.emplace_back(bits, bits + header->biSizeImage);
    }
    AVIStreamGetFrameClose(frames);
    const int bitCount = wanted ? 32 : 24;
    ExpectRowsMatch(seen, DecodeWithFFmpeg(path_, bitCount, wanted != nullptr), bitCount);
  }
  AVIStreamRelease(stream);
  AVIFileRelease(file);
}

// The reference itself: FFmpeg's decoding as the ffmpeg tool gives it, rows
// turned bottom-up; at one width of each damaged kind.
using FfmpegReferenceTest = PictureWidthTest;

TEST_P(FfmpegReferenceTest, IsTheFfmpegToolsDecoding) {
  const std::string command = "ffmpeg -v error -i '" + path_ + "' -f rawvideo -pix_fmt bgr24 -";
  FILE* tool = popen(command.c_str(), "r");
  ASSERT_NE(tool, nullptr);
  const size_t rowBytes = static_cast<size_t>(width_) * 3, stride = (rowBytes + 3) & ~size_t{3};
  std::vector<Picture> decoded;
  for (bool whole = true; whole;) {
    Picture picture(stride * static_cast<size_t>(source_.height), 0);
    for (int y = source_.height - 1; y >= 0 && whole; --y)
      whole = fread(picture.data() + stride * static_cast<size_t>(y), 1, rowBytes, tool) == rowBytes;
    if (whole) decoded.push_back(std::move(picture));
  }
  ASSERT_EQ(pclose(tool), 0);
  ExpectRowsMatch(decoded, DecodeWithFFmpeg(path_));
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<int, Source>>& info) {
  return std::string(std::get<1>(info.param).name) + "_" + std::to_string(std::get<0>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Widths, PictureWidthTest,
                         ::testing::Combine(::testing::ValuesIn(kPictureWidths), ::testing::ValuesIn(kSources)),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(DamagedWidths, FfmpegReferenceTest,
                         ::testing::Combine(::testing::Values(90, 322), ::testing::ValuesIn(kSources)), CaseName);

}  // namespace
