// The MJPG compressor's frames: baseline JPEGs that carry their Huffman
// tables, every one a key frame, read back by FFmpeg and by the frame reader.
#include "vcm_media.h"

#include "platform/codecs/jpeg_compressor.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>

namespace {

// The markers of a frame's segments up to its first scan, or an empty list
// when the frame is not a JPEG that ends in EOI.
std::vector<BYTE> MarkersBeforeScan(const std::vector<BYTE>& jpeg) {
  std::vector<BYTE> markers;
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8 || jpeg[jpeg.size() - 2] != 0xFF ||
      jpeg.back() != 0xD9)
    return markers;
  for (size_t i = 2; i + 4 <= jpeg.size() && jpeg[i] == 0xFF;) {
    markers.push_back(jpeg[i + 1]);
    if (jpeg[i + 1] == 0xDA) break;
    i += 2 + (size_t{jpeg[i + 2]} << 8 | jpeg[i + 3]);
  }
  return markers;
}

std::vector<BYTE> BottomUp(const std::vector<BYTE>& frame, int width, int height) {
  if (height > 0) return frame;
  std::vector<BYTE> turned(frame.size());
  const size_t stride = DibStride(width);
  for (int y = 0; y < -height; ++y)
    std::copy_n(frame.data() + stride * y, stride, turned.data() + stride * (-height - 1 - y));
  return turned;
}

struct Input {
  int width;
  int height;  // negative: top-down rows
};

class VcmMjpeg : public testing::TestWithParam<Input> {};

TEST_P(VcmMjpeg, FramesAreBaselineKeyFramesThatBothReadersDecode) {
  const auto [width, height] = GetParam();
  av_log_set_level(AV_LOG_ERROR);
  constexpr int kFrames = 5;
  std::vector<std::vector<BYTE>> input;
  for (int i = 0; i < kFrames; ++i) input.push_back(MakeFrame(width, height, i));
  std::vector<BYTE> format;
  // A key frame asked for only at the start: Motion JPEG has nothing else.
  const std::vector<CompressedFrame> compressed =
      CompressFrames(kMJPG, input, width, height, ICQUALITY_DEFAULT, 0, &format);
  ASSERT_EQ(compressed.size(), input.size());
  for (const CompressedFrame& frame : compressed) {
    EXPECT_TRUE(frame.key);
    const std::vector<BYTE> markers = MarkersBeforeScan(frame.data);
    ASSERT_FALSE(markers.empty()) << "not a whole JPEG";
    EXPECT_EQ(markers.back(), 0xDA);
    EXPECT_EQ(std::count(markers.begin(), markers.end(), 0xC0), 1) << "one baseline frame header";
    EXPECT_NE(std::find(markers.begin(), markers.end(), 0xC4), markers.end()) << "Huffman tables";
  }

  TempDir dir;
  const std::string path = dir.File("mjpg.avi");
  WriteAviWithAviFile(path, format, compressed);
  for (DecodedAvi (*read)(const std::string&) : {DecodeAviWithFfmpeg, DecodeAviWithFrameReader}) {
    const DecodedAvi decoded = read(path);
    EXPECT_EQ(decoded.keys, std::vector<bool>(kFrames, true));
    ASSERT_EQ(decoded.frames.size(), input.size());
    for (int i = 0; i < kFrames; ++i)
      EXPECT_GE(Psnr(decoded.frames[i], BottomUp(input[i], width, height),
                     width, std::abs(height)),
                35)
          << "frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, VcmMjpeg, testing::Values(Input{320, 240}, Input{321, -241}, Input{17, 9}),
                         [](const auto& info) {
                           return std::to_string(info.param.width) + "x" + std::to_string(std::abs(info.param.height)) +
                                  (info.param.height < 0 ? "_topdown" : "");
                         });

// Strips go to whichever thread is free, yet the frame is the same on any
// number of threads, for either row order and for one compressor that
// changes between sizes (the last strip shorter than the others).
TEST(JpegCompressor, SameFramesOnAnyNumberOfThreads) {
  const std::vector<std::pair<int, int>> sizes = {{200, 300}, {64, 64}, {33, 130}, {200, -300}};
  auto compressAll = [&](int threads) {
    JpegCompressor compressor(threads);
    std::vector<std::vector<BYTE>> frames;
    for (auto [width, height] : sizes) {
      const std::vector<BYTE> picture = MakeFrame(width, height, 3);
      std::vector<BYTE> jpeg(JpegCompressor::MaxBytes(width, std::abs(height)));
      jpeg.resize(compressor.Compress(picture.data(), width, std::abs(height), height > 0, 80, jpeg.data(),
                                      jpeg.size()));
      EXPECT_FALSE(jpeg.empty()) << width << "x" << height;
      frames.push_back(std::move(jpeg));
    }
    return frames;
  };
  const std::vector<std::vector<BYTE>> single = compressAll(1);
  for (int threads : {2, 5, 16}) EXPECT_EQ(compressAll(threads), single) << threads << " threads";
}

}  // namespace
