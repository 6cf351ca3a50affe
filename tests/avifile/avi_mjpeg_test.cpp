// Motion JPEG streams through the frame reader: frames decoded by
// libjpeg-turbo, and the frames it leaves to FFmpeg's decoder.
#include "avi_fixtures.h"

#include "avi_frame_reader.h"
#include "codecs/decoder_thread_budget.h"
#include "codecs/jpeg_decoder.h"
#include "codecs/usable_cores.h"
#include "platform/codecs/jpeg_compressor.h"

#include <gtest/gtest.h>
#include <support/one_core.h>
#include <turbojpeg.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <cmath>
#include <filesystem>
#include <functional>
#include <numeric>

using namespace avitest;

namespace {

constexpr DWORD kMJPG = mmioFOURCC('M', 'J', 'P', 'G');

Bytes Compress(const Bytes& picture, int width, int height, int quality = 90) {
  JpegCompressor compressor;
  Bytes jpeg(JpegCompressor::MaxBytes(width, height));
  jpeg.resize(compressor.Compress(picture.data(), width, height, true, quality, jpeg.data(), jpeg.size()));
  EXPECT_FALSE(jpeg.empty());
  return jpeg;
}

// A frame as a camera codes it: libjpeg-turbo with the standard Huffman
// tables, which our compressor does not use.
Bytes CompressWithStandardTables(const Bytes& picture, int width, int height) {
  tjhandle handle = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  const int failed = tjCompress2(handle, picture.data(), width, static_cast<int>(Stride24(width)), height, TJPF_BGR,
                                 &jpeg, &size, TJSAMP_420, 90, TJFLAG_BOTTOMUP);
  Bytes frame = failed ? Bytes{} : Bytes(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(handle);
  EXPECT_FALSE(frame.empty());
  return frame;
}

// Offset of the first marker segment of a type, or -1.
ptrdiff_t FindMarker(const Bytes& jpeg, uint8_t marker) {
  for (size_t i = 2; i + 4 <= jpeg.size();) {
    if (jpeg[i] != 0xFF) return -1;
    if (jpeg[i + 1] == marker) return static_cast<ptrdiff_t>(i);
    if (jpeg[i + 1] == 0xDA) return -1;
    i += 2 + (size_t{jpeg[i + 2]} << 8 | jpeg[i + 3]);
  }
  return -1;
}

// The frame without its Huffman tables, as cameras send them.
Bytes WithoutHuffmanTables(Bytes jpeg) {
  for (ptrdiff_t at; (at = FindMarker(jpeg, 0xC4)) >= 0;) {
    const size_t length = 2 + (size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
    jpeg.erase(jpeg.begin() + at, jpeg.begin() + at + static_cast<ptrdiff_t>(length));
  }
  return jpeg;
}

void WriteMjpegAvi(const std::string& path, int width, int height, const std::vector<Bytes>& frames) {
  std::vector<Sample> samples;
  for (const Bytes& frame : frames) samples.push_back({frame, true});
  WriteAvi(path, VideoInfo(width, height, 25, kMJPG), FormatBlock(DibHeader(width, height, 24, kMJPG)), samples);
}

std::vector<Bytes> ReadAll(const std::string& path, int frames, const BITMAPINFOHEADER* wanted = nullptr) {
  FrameReader reader(path, wanted);
  EXPECT_TRUE(reader.ok());
  std::vector<Bytes> pictures;
  for (LONG i = 0; i < frames; ++i) pictures.push_back(reader.Frame(i));
  return pictures;
}

// One frame coded by a libavcodec encoder from a bottom-up 24-bit picture.
Bytes EncodeWithLibavcodec(const char* name, AVPixelFormat format, const Bytes& picture, int width, int height) {
  const AVCodec* codec = avcodec_find_encoder_by_name(name);
  if (!codec) return {};
  AVCodecContext* context = avcodec_alloc_context3(codec);
  context->width = width;
  context->height = height;
  context->time_base = {1, 25};
  context->pix_fmt = format;
  Bytes coded;
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  frame->format = format;
  frame->width = width;
  frame->height = height;
  if (avcodec_open2(context, codec, nullptr) == 0 && av_frame_get_buffer(frame, 0) == 0) {
    for (int y = 0; y < height; ++y)
      std::copy_n(picture.data() + Stride24(width) * static_cast<size_t>(height - 1 - y), width * 3,
                  frame->data[0] + static_cast<size_t>(frame->linesize[0]) * y);
    if (avcodec_send_frame(context, frame) == 0 && avcodec_receive_packet(context, packet) == 0)
      coded.assign(packet->data, packet->data + packet->size);
  }
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&context);
  return coded;
}

// Two fields of one frame in one chunk, the way interlaced capture cards
// write them: each a JPEG of every other row, marked AVI1 with its polarity.
Bytes TwoFieldFrame(const Bytes& picture, int width, int height) {
  Bytes frame;
  const int fieldHeight = height / 2;
  for (int field = 0; field < 2; ++field) {
    // Bottom-up rows: the field of the top row holds rows height-1, height-3, ...
    Bytes rows(Stride24(width) * static_cast<size_t>(fieldHeight));
    for (int y = 0; y < fieldHeight; ++y) {
      const int topDownRow = 2 * (fieldHeight - 1 - y) + field;
      std::copy_n(picture.data() + Stride24(width) * static_cast<size_t>(height - 1 - topDownRow), Stride24(width),
                  rows.data() + Stride24(width) * static_cast<size_t>(y));
    }
    Bytes jpeg = Compress(rows, width, fieldHeight);
    const Bytes avi1 = {0xFF, 0xE0, 0, 16, 'A', 'V', 'I', '1', static_cast<uint8_t>(field + 1), 0,
                        0,    0,    0, 0,  0,   0,   0,   0};
    jpeg.insert(jpeg.begin() + 2, avi1.begin(), avi1.end());
    frame.insert(frame.end(), jpeg.begin(), jpeg.end());
  }
  return frame;
}

}  // namespace

// Cameras leave the standard Huffman tables out of their frames; with the
// tables supplied the frames decode to exactly the pictures of the same
// frames with tables, as they do for FFmpeg.
TEST(MjpegFrameReader, FramesWithoutHuffmanTablesDecode) {
  constexpr int kWidth = 96, kHeight = 64, kFrames = 3;
  TempDir dir;
  std::vector<Bytes> source, whole, stripped;
  for (int i = 0; i < kFrames; ++i) {
    source.push_back(TestPicture(kWidth, kHeight, i));
    whole.push_back(CompressWithStandardTables(source.back(), kWidth, kHeight));
    stripped.push_back(WithoutHuffmanTables(whole.back()));
    ASSERT_GE(FindMarker(whole.back(), 0xC4), 0);
    ASSERT_LT(stripped.back().size(), whole.back().size());
  }
  WriteMjpegAvi(dir.Path("whole.avi"), kWidth, kHeight, whole);
  WriteMjpegAvi(dir.Path("stripped.avi"), kWidth, kHeight, stripped);

  const std::vector<Bytes> expected = ReadAll(dir.Path("whole.avi"), kFrames);
  EXPECT_EQ(ReadAll(dir.Path("stripped.avi"), kFrames), expected);
  EXPECT_EQ(DecodeWithFfmpeg(dir.Path("stripped.avi")), DecodeWithFfmpeg(dir.Path("whole.avi")));
  for (int i = 0; i < kFrames; ++i) EXPECT_GE(Psnr(expected[i], source[i]), 30) << i;
}

// Each output layout gets the same pixels: 24 or 32 bits (a fourth byte of
// 255, as FFmpeg's conversion of other compressed streams gives), bottom-up
// or top-down.
// A decoder writes into memory that held other pictures (blocks go round
// between the graph and the frame buffers): every byte of the frame, the
// padding after each row too, is its own.
TEST(MjpegFrameReader, RowPaddingIsZeroedWhateverTheMemoryHeld) {
  constexpr int kOddWidth = 333, kRows = 20;
  const Bytes jpeg = Compress(TestPicture(kOddWidth, kRows, 4), kOddWidth, kRows);
  const size_t rowBytes = size_t{kOddWidth} * 3, stride = (rowBytes + 3) & ~size_t{3};
  for (const bool topDown : {false, true}) {
    Bytes picture(stride * kRows, 0xAB);
    JpegDecoder decoder;
    ASSERT_TRUE(decoder.Decode(jpeg.data(), jpeg.size(), picture.data(), kOddWidth, kRows, 24, stride, topDown));
    for (size_t y = 0; y < kRows; ++y)
      for (size_t x = rowBytes; x < stride; ++x) EXPECT_EQ(picture[y * stride + x], 0) << "row " << y;
  }
}

TEST(MjpegFrameReader, OutputLayoutsHoldTheSamePixels) {
  constexpr int kWidth = 50, kHeight = 30;  // rows of 150 bytes, padded to 152
  TempDir dir;
  const std::string path = dir.Path("layouts.avi");
  WriteMjpegAvi(path, kWidth, kHeight, {Compress(TestPicture(kWidth, kHeight, 1), kWidth, kHeight)});
  const Bytes bottomUp24 = ReadAll(path, 1)[0];
  ASSERT_EQ(bottomUp24.size(), Stride24(kWidth) * kHeight);
  EXPECT_GE(Psnr(bottomUp24, TestPicture(kWidth, kHeight, 1)), 30);
  for (int bitCount : {24, 32})
    for (bool topDown : {false, true}) {
      SCOPED_TRACE(std::to_string(bitCount) + (topDown ? " top-down" : " bottom-up"));
      const BITMAPINFOHEADER wanted = DibHeader(kWidth, topDown ? -kHeight : kHeight, bitCount);
      const Bytes bits = ReadAll(path, 1, &wanted)[0];
      ASSERT_EQ(bits.size(), wanted.biSizeImage);
      const size_t stride = wanted.biSizeImage / kHeight;
      const size_t pixel = static_cast<size_t>(bitCount / 8);
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
          const uint8_t* got = bits.data() + stride * static_cast<size_t>(topDown ? kHeight - 1 - y : y) + pixel * x;
          const uint8_t* want = bottomUp24.data() + Stride24(kWidth) * y + 3 * static_cast<size_t>(x);
          ASSERT_TRUE(std::equal(want, want + 3, got)) << x << "," << y;
          if (bitCount == 32) {
            ASSERT_EQ(got[3], 255) << x << "," << y;
          }
        }
    }
}

// Frames that libjpeg-turbo refuses are decoded by FFmpeg's decoder, exactly
// as FFmpeg decodes the file, and a good frame after them is decoded again.
struct RefusedFrame {
  const char* name;
  std::function<Bytes(const Bytes& picture, int width, int height)> make;
  bool lossless = false;  // the picture comes back exactly
};

void PrintTo(const RefusedFrame& f, std::ostream* out) {
  *out << f.name;
}

class MjpegFallback : public testing::TestWithParam<RefusedFrame> {};

TEST_P(MjpegFallback, FfmpegDecodesTheFrame) {
  constexpr int kWidth = 64, kHeight = 48;
  av_log_set_level(AV_LOG_FATAL);
  const Bytes picture = TestPicture(kWidth, kHeight, 2);
  const Bytes refused = GetParam().make(picture, kWidth, kHeight);
  if (refused.empty()) GTEST_SKIP() << "this FFmpeg cannot make the frame";
  TempDir dir;
  const std::string path = dir.Path("fallback.avi");
  const Bytes good = Compress(TestPicture(kWidth, kHeight, 3), kWidth, kHeight);
  WriteMjpegAvi(path, kWidth, kHeight, {refused, good});

  const std::vector<Bytes> ffmpeg = DecodeWithFfmpeg(path);
  ASSERT_EQ(ffmpeg.size(), 2u);
  const std::vector<Bytes> ours = ReadAll(path, 2);
  EXPECT_EQ(ours[0], ffmpeg[0]);
  if (GetParam().lossless) {
    EXPECT_EQ(ours[0], picture);
  }
  EXPECT_GE(Psnr(ours[1], TestPicture(kWidth, kHeight, 3)), 30);
}

INSTANTIATE_TEST_SUITE_P(
    MjpegFrameReader, MjpegFallback,
    testing::Values(
        RefusedFrame{"interlaced_two_fields", TwoFieldFrame},
        RefusedFrame{"lossless",
                     [](const Bytes& p, int w, int h) {
                       return EncodeWithLibavcodec("ljpeg", AV_PIX_FMT_BGR24, p, w, h);
                     },
                     true},
        RefusedFrame{"truncated",
                     [](const Bytes& p, int w, int h) {
                       Bytes jpeg = Compress(p, w, h);
                       jpeg.resize(jpeg.size() * 2 / 3);
                       return jpeg;
                     }},
        RefusedFrame{"corrupt_scan",
                     [](const Bytes& p, int w, int h) {
                       // 4:2:0, whose damaged scan FFmpeg still makes a picture of.
                       Bytes jpeg = Compress(p, w, h, 75);
                       const size_t scan = static_cast<size_t>(FindMarker(jpeg, 0xDA));
                       for (size_t i = scan + 40; i < jpeg.size() - 2; i += 7) jpeg[i] = 0xFF;
                       return jpeg;
                     }}),
    [](const auto& info) { return std::string(info.param.name); });

// Motion JPEG read in order is decoded ahead on worker threads. The pictures
// and the positions they are fetched at are those of the reader on one core,
// which decodes one frame at a time, whatever the order of fetches: in
// order, back, forth, the same frame again. The file holds an empty chunk
// (the frame before is shown again) and a frame that libjpeg-turbo refuses
// (FFmpeg decodes it), at an odd width, so rows are padded.
class MjpegDecodeAhead : public testing::Test {
 protected:
  static constexpr int kWidth = 333, kHeight = 98, kFrames = 48, kEmpty = 7, kTwoFields = 12;

  void SetUp() override {
    if (UsableCores() < 3) GTEST_SKIP() << "decoding ahead takes two workers beside the reader's thread";
    av_log_set_level(AV_LOG_FATAL);
    std::vector<Sample> samples;
    for (int i = 0; i < kFrames; ++i) {
      const Bytes picture = TestPicture(kWidth, kHeight, i);
      samples.push_back({i == kEmpty ? Bytes{} : i == kTwoFields ? TwoFieldFrame(picture, kWidth, kHeight)
                                                                 : Compress(picture, kWidth, kHeight),
                         i != kEmpty});
    }
    path_ = dir_.Path("ahead.avi");
    WriteAvi(path_, VideoInfo(kWidth, kHeight, 25, kMJPG), FormatBlock(DibHeader(kWidth, kHeight, 24, kMJPG)),
             samples);
    const OneCore oneCore;
    ASSERT_TRUE(oneCore.ok());
    FrameReader reader(path_);
    ASSERT_TRUE(reader.ok());
    for (LONG i = 0; i < kFrames; ++i) oneCore_.push_back(reader.Frame(i));
    ASSERT_EQ(Statistics(reader).decodedAhead, 0u) << "one core decodes one frame at a time";
    ASSERT_EQ(oneCore_[kEmpty], oneCore_[kEmpty - 1]);
    ASSERT_FALSE(oneCore_[kTwoFields].empty());
  }

  static avifile::AviFrameReader::DecodeStatistics Statistics(const FrameReader& reader) {
    return static_cast<avifile::AviFrameReader*>(reader.GetFrame())->Statistics();
  }

  // Fetches the positions in turn, each compared with the one-core picture.
  void ExpectOneCorePictures(FrameReader& reader, const std::vector<LONG>& positions) {
    for (LONG position : positions)
      ASSERT_EQ(reader.Frame(position), oneCore_[static_cast<size_t>(position)]) << "position " << position;
  }

  static int ThreadsInProcess() {
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<int>(std::distance(begin(tasks), end(tasks)));
  }

  TempDir dir_;
  std::string path_;
  std::vector<Bytes> oneCore_;
};

TEST_F(MjpegDecodeAhead, ReadingInOrderGivesTheOneCorePictures) {
  FrameReader reader(path_);
  ASSERT_TRUE(reader.ok());
  std::vector<LONG> all(kFrames);
  std::iota(all.begin(), all.end(), 0);
  ExpectOneCorePictures(reader, all);
  const auto cost = Statistics(reader);
  EXPECT_EQ(cost.fetches, uint64_t{kFrames - 1}) << "the empty chunk shows the frame in the output";
  // The first frame comes alone, the one libjpeg-turbo refused goes to FFmpeg
  // too; every other frame was decoded by the workers.
  EXPECT_EQ(cost.decodedAhead, uint64_t{kFrames - 2});
  EXPECT_EQ(cost.packetsSent, uint64_t{kFrames}) << "each frame read once, the refused one twice";
}

TEST_F(MjpegDecodeAhead, SeeksDropWhatWasDecodedAhead) {
  FrameReader reader(path_);
  ASSERT_TRUE(reader.ok());
  ExpectOneCorePictures(reader, {0, 1, 2, 3, 4, 5,  // in order: the workers run ahead
                                 2, 3, 4,           // back into what they decoded
                                 30, 31, 31, 32,    // forward, the same frame again
                                 kEmpty - 1, kEmpty, kEmpty + 1, kTwoFields - 1, kTwoFields, kTwoFields + 1,
                                 kFrames - 2, kFrames - 1, 0, 1, 40, 41});
  EXPECT_GT(Statistics(reader).decodedAhead, 0u);
}

// Closing a reader whose workers are decoding, right after a seek or in the
// middle of reading in order, ends them and gives their threads back to the
// budget and the process. (A sanitizer's runtime may start a thread of its
// own with the first workers: the count after each close is the measure.)
TEST_F(MjpegDecodeAhead, ClosingWhileWorkersDecodeEndsThem) {
  const DecoderThreadUse budget = DecoderThreadsInUse();
  int afterClose = -1;
  for (const std::vector<LONG>& fetches : std::vector<std::vector<LONG>>{{0, 1}, {0, 1, 2, 3, 20, 21}, {5, 6, 7, 8}}) {
    auto reader = std::make_unique<FrameReader>(path_);
    ASSERT_TRUE(reader->ok());
    ExpectOneCorePictures(*reader, fetches);
    EXPECT_GT(Statistics(*reader).decodedAhead, 0u);
    const int whileOpen = ThreadsInProcess();
    reader.reset();
    EXPECT_EQ(DecoderThreadsInUse().threads, budget.threads);
    EXPECT_EQ(DecoderThreadsInUse().decoders, budget.decoders);
    const int now = ThreadsInProcess();
    EXPECT_GE(whileOpen, now + 2) << "the workers were there";
    if (afterClose >= 0) {
      EXPECT_EQ(now, afterClose);
    }
    afterClose = now;
  }
}
