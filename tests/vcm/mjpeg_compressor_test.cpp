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
// number of threads, for either row order, for halved and for full chroma
// (chosen by the quality or by the picture's colour detail, which the strips
// measure), and for one compressor that changes between sizes (the last
// strip shorter than the others, a picture smaller than one block).
TEST(JpegCompressor, SameFramesOnAnyNumberOfThreads) {
  const std::vector<std::pair<int, int>> sizes = {{200, 300}, {64, 64}, {33, 130}, {200, -300}, {333, 98}, {1, 1}};
  auto compressAll = [&](int threads) {
    JpegCompressor compressor(threads);
    std::vector<std::vector<BYTE>> frames;
    for (auto make : {MakeFrame, MakeColourLinesFrame})
      for (double quality : {40.0, 80.0, 95.0})
        for (auto [width, height] : sizes) {
          const std::vector<BYTE> picture = make(width, height, 3);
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
// The test frame with noise of -2^(bits-1) .. 2^(bits-1) - 1 in every
// channel, each its own.
std::vector<BYTE> FrameWithNoise(int width, int height, int index, int bits) {
  std::vector<BYTE> frame = MakeFrame(width, height, index);
  uint32_t noise = 977u * static_cast<uint32_t>(index) + 1;
  const size_t stride = DibStride(width);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < 3 * width; ++x) {
      noise = noise * 1664525u + 1013904223u;
      BYTE& value = frame[stride * y + x];
      value = static_cast<BYTE>(
          std::clamp(value + static_cast<int>(noise >> (32 - bits)) - (1 << (bits - 1)), 0, 255));
    }
  return frame;
}

std::vector<BYTE> NoisyFrame(int width, int height, int index) {
  return FrameWithNoise(width, height, index, 4);
}

// A camera's noise in poor light.
std::vector<BYTE> VeryNoisyFrame(int width, int height, int index) {
  return FrameWithNoise(width, height, index, 6);
}

// The sampling factors of a frame's first component (luma) in its frame
// header: 0x22 for 4:2:0 chroma, 0x11 for 4:4:4; 0 without a header.
BYTE LumaSampling(const std::vector<BYTE>& jpeg) {
  for (size_t i = 2; i + 12 <= jpeg.size() && jpeg[i] == 0xFF; i += 2 + (size_t{jpeg[i + 2]} << 8 | jpeg[i + 3]))
    if (jpeg[i + 1] == 0xC0) return jpeg[i + 11];
  return 0;
}

struct Recorded {
  double bytesPerFrame;
  double psnr;  // mean over the frames, as libjpeg-turbo decodes them
  BYTE lumaSampling;  // of the first frame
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
  Recorded recorded{0, 0, compressed.empty() ? BYTE{0} : LumaSampling(compressed[0].data)};
  for (size_t i = 0; i < compressed.size() && i < decoded.frames.size(); ++i) {
    recorded.bytesPerFrame += static_cast<double>(compressed[i].data.size()) / static_cast<double>(input.size());
    recorded.psnr += Psnr(decoded.frames[i], input[i], width, height) / static_cast<double>(input.size());
  }
  return recorded;
}

using Picture = std::vector<BYTE> (*)(int width, int height, int index);

// A higher lQ never gives a worse picture: the bytes rise with lQ and the
// PSNR does not fall (beyond the rounding of levels, a hundredth of a dB),
// from the least quality to the most, also in steps finer than a hundred,
// on camera noise and on colour detail of single pixels, whose chroma
// changes from halved to full on the way and never back.
TEST(MjpegQuality, RisesWithEveryStepOfTheCompressorQuality) {
  constexpr int kWidth = 160, kHeight = 96;
  av_log_set_level(AV_LOG_ERROR);
  for (Picture picture : {NoisyFrame, MakeColourLinesFrame}) {
    std::vector<std::vector<BYTE>> input;
    for (int i = 0; i < 3; ++i) input.push_back(picture(kWidth, kHeight, i));
    TempDir dir;
    Recorded previous{0, 0, 0};
    for (LONG quality : {0, 1000, 2500, 4000, 5000, 7000, 7500, 7540, 8000, 9000, 9500, 10000}) {
      const Recorded recorded = RecordAt(quality, input, kWidth, kHeight, dir.File("q.avi"));
      const std::string what = (picture == NoisyFrame ? "noise" : "colour lines") + std::string(" lQ ") +
                               std::to_string(quality);
      EXPECT_GT(recorded.bytesPerFrame, previous.bytesPerFrame) << what;
      EXPECT_GE(recorded.psnr, previous.psnr - 0.01) << what;
      EXPECT_FALSE(previous.lumaSampling == 0x11 && recorded.lumaSampling == 0x22) << what;
      previous = recorded;
    }
  }
}

// Colour that changes from one pixel to the next survives only where
// chroma keeps every sample: halved, it cannot get past about 21 dB
// whatever the steps. Such a picture is coded with full chroma from middle
// qualities on and reaches the PSNRs in between; camera noise, whose chroma
// detail the quantiser drops anyway, keeps halved chroma, and its fewer
// bytes, up to the top qualities.
TEST(MjpegQuality, ChromaIsHalvedOnlyWhereTheQuantiserWouldDropItsDetailAnyway) {
  constexpr int kWidth = 160, kHeight = 96;
  av_log_set_level(AV_LOG_ERROR);
  struct Case {
    Picture picture;
    LONG quality;
    BYTE lumaSampling;
    double leastPsnr;
  };
  const Case cases[] = {{MakeColourLinesFrame, 5000, 0x11, 25}, {MakeColourLinesFrame, ICQUALITY_DEFAULT, 0x11, 29},
                        {MakeColourLinesFrame, 9500, 0x11, 35},   {NoisyFrame, ICQUALITY_DEFAULT, 0x22, 30},
                        {NoisyFrame, 7900, 0x22, 30},             {NoisyFrame, 8000, 0x11, 33},
                        {VeryNoisyFrame, ICQUALITY_DEFAULT, 0x22, 20}};
  TempDir dir;
  for (const Case& c : cases) {
    const Recorded recorded = RecordAt(c.quality, {c.picture(kWidth, kHeight, 1)}, kWidth, kHeight, dir.File("q.avi"));
    const std::string what = (c.picture == MakeColourLinesFrame ? "colour lines" : "noise") + std::string(" lQ ") +
                             std::to_string(c.quality);
    EXPECT_EQ(recorded.lumaSampling, c.lumaSampling) << what;
    EXPECT_GT(recorded.psnr, c.leastPsnr) << what;
  }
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
