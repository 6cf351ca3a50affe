// The MJPG compressor's frames: baseline JPEGs that carry their Huffman
// tables, every one a key frame, read back by FFmpeg and by the frame reader.
#include "vcm_media.h"

#include "platform/codecs/jpeg_compressor.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <cstdint>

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
// number of threads, for either row order, for halved and for full chroma,
// and for one compressor that changes between sizes (the last strip shorter
// than the others, a picture smaller than one block).
TEST(JpegCompressor, SameFramesOnAnyNumberOfThreads) {
  const std::vector<std::pair<int, int>> sizes = {{200, 300}, {64, 64}, {33, 130}, {200, -300}, {333, 98}, {1, 1}};
  auto compressAll = [&](int threads) {
    JpegCompressor compressor(threads);
    std::vector<std::vector<BYTE>> frames;
    for (double quality : {80.0, 95.0})
      for (auto [width, height] : sizes) {
        const std::vector<BYTE> picture = MakeFrame(width, height, 3);
        std::vector<BYTE> jpeg(JpegCompressor::MaxBytes(width, std::abs(height)));
        jpeg.resize(compressor.Compress(picture.data(), width, std::abs(height), height > 0, quality, jpeg.data(),
                                        jpeg.size()));
        EXPECT_FALSE(jpeg.empty()) << width << "x" << height;
        frames.push_back(std::move(jpeg));
      }
    return frames;
  };
  const std::vector<std::vector<BYTE>> single = compressAll(1);
  for (int threads : {2, 5, 16}) EXPECT_EQ(compressAll(threads), single) << threads << " threads";
}

// A camera's picture: the moving pattern with sensor noise of -8..7 in
// every channel.
std::vector<BYTE> NoisyFrame(int width, int height, int index) {
  std::vector<BYTE> frame = MakeFrame(width, height, index);
  uint32_t noise = 977u * static_cast<uint32_t>(index) + 1;
  const size_t stride = DibStride(width);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < 3 * width; ++x) {
      noise = noise * 1664525u + 1013904223u;
      BYTE& value = frame[stride * y + x];
      value = static_cast<BYTE>(std::clamp(value + static_cast<int>(noise >> 28) - 8, 0, 255));
    }
  return frame;
}

struct Recorded {
  double bytesPerFrame;
  double psnr;  // mean over the frames, as libjpeg-turbo decodes them
};

// Records noisy frames at a compressor quality into an AVI file that FFmpeg
// must read back frame for frame; the PSNR is the frame reader's, which
// decodes as libjpeg-turbo does.
Recorded RecordAt(LONG quality, const std::vector<std::vector<BYTE>>& input, int width, int height,
                  const std::string& path) {
  std::vector<BYTE> format;
  const std::vector<CompressedFrame> compressed = CompressFrames(kMJPG, input, width, height, quality, 0, &format);
  WriteAviWithAviFile(path, format, compressed);
  EXPECT_EQ(DecodeAviWithFfmpeg(path).frames.size(), input.size()) << "lQ " << quality;
  const DecodedAvi decoded = DecodeAviWithFrameReader(path);
  EXPECT_EQ(decoded.frames.size(), input.size()) << "lQ " << quality;
  Recorded recorded{0, 0};
  for (size_t i = 0; i < compressed.size() && i < decoded.frames.size(); ++i) {
    recorded.bytesPerFrame += static_cast<double>(compressed[i].data.size()) / static_cast<double>(input.size());
    recorded.psnr += Psnr(decoded.frames[i], input[i], width, height) / static_cast<double>(input.size());
  }
  return recorded;
}

// A higher lQ never gives a worse picture: the bytes rise with lQ and the
// PSNR does not fall (beyond the rounding of levels, a hundredth of a dB),
// from the least quality to the most, also in steps finer than a hundred.
TEST(MjpegQuality, RisesWithEveryStepOfTheCompressorQuality) {
  constexpr int kWidth = 160, kHeight = 96;
  av_log_set_level(AV_LOG_ERROR);
  std::vector<std::vector<BYTE>> input;
  for (int i = 0; i < 3; ++i) input.push_back(NoisyFrame(kWidth, kHeight, i));
  TempDir dir;
  Recorded previous{0, 0};
  for (LONG quality : {0, 2500, 5000, 7000, 7500, 7540, 8000, 9000, 9500, 10000}) {
    const Recorded recorded = RecordAt(quality, input, kWidth, kHeight, dir.File("q.avi"));
    EXPECT_GT(recorded.bytesPerFrame, previous.bytesPerFrame) << "lQ " << quality;
    EXPECT_GE(recorded.psnr, previous.psnr - 0.01) << "lQ " << quality;
    previous = recorded;
  }
}

// Colour that changes from one pixel to the next (thin coloured lines, as
// in a test pattern or on-screen text) survives only where chroma keeps
// every sample: the top qualities do, and every reader shows it; the
// default halves chroma and cannot.
TEST(MjpegQuality, TopQualitiesKeepColourDetailOfSinglePixels) {
  constexpr int kWidth = 96, kHeight = 64;
  av_log_set_level(AV_LOG_ERROR);
  std::vector<BYTE> lines(DibStride(kWidth) * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      BYTE* pixel = lines.data() + DibStride(kWidth) * y + 3 * x;
      const bool red = (x + y) % 2 == 0;
      pixel[0] = red ? 20 : 230;
      pixel[1] = 40;
      pixel[2] = red ? 230 : 20;
    }
  TempDir dir;
  const Recorded top = RecordAt(9500, {lines}, kWidth, kHeight, dir.File("top.avi"));
  const Recorded normal = RecordAt(ICQUALITY_DEFAULT, {lines}, kWidth, kHeight, dir.File("default.avi"));
  EXPECT_GT(top.psnr, 35) << "lQ 9500";
  EXPECT_LT(normal.psnr, 25) << "the default";
}

// On camera noise the default quality spends far fewer bytes than
// libjpeg-turbo's quality 75 with its standard tables and rounding, for
// about the same PSNR. Both are decoded with the chroma repeated, as FFmpeg
// and the frame reader bring it to full size.
TEST(MjpegQuality, DefaultQualityTakesFewerBytesThanStandardJpegForTheSamePsnr) {
  constexpr int kWidth = 320, kHeight = 240;
  av_log_set_level(AV_LOG_ERROR);
  std::vector<std::vector<BYTE>> input;
  for (int i = 0; i < 2; ++i) input.push_back(NoisyFrame(kWidth, kHeight, i));
  TempDir dir;
  const Recorded ours = RecordAt(ICQUALITY_DEFAULT, input, kWidth, kHeight, dir.File("ours.avi"));

  double standardBytes = 0, standardPsnr = 0;
  tjhandle compressor = tjInitCompress(), decompressor = tjInitDecompress();
  for (const std::vector<BYTE>& frame : input) {
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    ASSERT_EQ(tjCompress2(compressor, frame.data(), kWidth, static_cast<int>(DibStride(kWidth)), kHeight, TJPF_BGR,
                          &jpeg, &size, TJSAMP_420, 75, TJFLAG_BOTTOMUP),
              0);
    std::vector<BYTE> decoded(frame.size());
    ASSERT_EQ(tjDecompress2(decompressor, jpeg, size, decoded.data(), kWidth, static_cast<int>(DibStride(kWidth)),
                            kHeight, TJPF_BGR, TJFLAG_BOTTOMUP | TJFLAG_FASTUPSAMPLE),
              0);
    tjFree(jpeg);
    standardBytes += static_cast<double>(size) / static_cast<double>(input.size());
    standardPsnr += Psnr(decoded, frame, kWidth, kHeight) / static_cast<double>(input.size());
  }
  tjDestroy(compressor);
  tjDestroy(decompressor);
  EXPECT_LT(ours.bytesPerFrame, 0.7 * standardBytes);
  EXPECT_GT(ours.psnr, standardPsnr - 0.3);
}

}  // namespace
