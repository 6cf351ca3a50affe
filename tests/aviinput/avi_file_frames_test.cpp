// What an AVI-file stream hands out, compared with FFmpeg's own reading of
// the file: frame N is FFmpeg's frame N for B-frame streams (packed ones
// too), read in order and after a jump; the length is the number of frames
// there are; the format describes the frames' bytes.
#include "stream_host.h"

#include <avi_fixtures.h>
#include <core/library_state.h>
#include <support/dbg_capture.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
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

// An AVI of two video streams as libavformat writes it: MJPEG 320x240, then
// raw 160x120. Its main header gives the last stream's size.
void WriteTwoVideoStreams(const std::string& path, int frames) {
  auto check = [](int result, const char* what) {
    if (result < 0) throw std::runtime_error(std::string(what) + " failed");
  };
  AVFormatContext* out = nullptr;
  check(avformat_alloc_output_context2(&out, nullptr, "avi", path.c_str()), "output");
  struct Video {
    const char* encoder;
    int width, height;
    AVPixelFormat format;
    AVCodecContext* context = nullptr;
    AVStream* stream = nullptr;
  } videos[] = {{"mjpeg", 320, 240, AV_PIX_FMT_YUVJ420P}, {"rawvideo", 160, 120, AV_PIX_FMT_BGR24}};
  for (Video& video : videos) {
    video.context = avcodec_alloc_context3(avcodec_find_encoder_by_name(video.encoder));
    video.context->width = video.width;
    video.context->height = video.height;
    video.context->pix_fmt = video.format;
    video.context->time_base = {1, 25};
    check(avcodec_open2(video.context, video.context->codec, nullptr), video.encoder);
    video.stream = avformat_new_stream(out, nullptr);
    check(avcodec_parameters_from_context(video.stream->codecpar, video.context), "parameters");
    video.stream->time_base = video.context->time_base;
  }
  check(avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE), "avio_open");
  check(avformat_write_header(out, nullptr), "header");
  AVPacket* packet = av_packet_alloc();
  for (int i = 0; i < frames; ++i)
    for (Video& video : videos) {
      AVFrame* frame = av_frame_alloc();
      frame->format = video.format;
      frame->width = video.width;
      frame->height = video.height;
      check(av_frame_get_buffer(frame, 0), "frame");
      for (int plane = 0; plane < 3 && frame->data[plane]; ++plane)
        for (int y = 0; y < (plane ? (video.format == AV_PIX_FMT_BGR24 ? 0 : video.height / 2) : video.height); ++y)
          std::fill_n(frame->data[plane] + y * frame->linesize[plane], frame->linesize[plane], uint8_t(i * 37 + y));
      frame->pts = i;
      check(avcodec_send_frame(video.context, frame), "send");
      av_frame_free(&frame);
      while (avcodec_receive_packet(video.context, packet) >= 0) {
        packet->stream_index = video.stream->index;
        av_packet_rescale_ts(packet, video.context->time_base, video.stream->time_base);
        check(av_interleaved_write_frame(out, packet), "write");
      }
    }
  check(av_write_trailer(out), "trailer");
  av_packet_free(&packet);
  for (Video& video : videos) avcodec_free_context(&video.context);
  avio_closep(&out->pb);
  avformat_free_context(out);
}

// Overwrites the 32-bit value at `offset` of the first chunk `id`'s body.
void Patch(const std::string& path, const char id[4], size_t offset, int32_t value) {
  avitest::Bytes file = avitest::ReadFile(path);
  const int64_t chunk = avitest::FindChunk(file, id);
  ASSERT_GE(chunk, 0) << id;
  std::memcpy(file.data() + chunk + 8 + offset, &value, sizeof(value));
  avitest::WriteFile(path, file);
}
constexpr size_t kMainWidth = 32, kMainHeight = 36;   // in avih
constexpr size_t kFormatWidth = 4, kFormatHeight = 8;  // in a video stream's strf

// Every frame of stream 0 is one of the format's size, and its bytes are
// all readable (the sanitizer build sees any read past them).
void ExpectFramesOfTheirFormat(int width, int height, int frames) {
  VIDEOINFOHEADER format = {};
  ASSERT_EQ(GetStreamFormat(0, &format), 1);
  EXPECT_EQ(format.bmiHeader.biWidth, width);
  EXPECT_EQ(format.bmiHeader.biHeight, height);
  EXPECT_EQ(format.rcSource.right, width);
  EXPECT_EQ(format.rcSource.bottom, height);
  EXPECT_EQ(format.bmiHeader.biSizeImage, avitest::Stride24(width) * height);
  ASSERT_EQ(PlayVideo(), 1);
  for (int i = 0; i < frames; ++i) {
    const FrameData* frame = GetImage(0, 0);
    ASSERT_NE(frame, nullptr) << i;
    ASSERT_NE(frame->pFormat, nullptr);
    EXPECT_EQ(std::memcmp(&frame->pFormat->bmiHeader, &format.bmiHeader, offsetof(BITMAPINFOHEADER, biXPelsPerMeter)), 0);
    const avitest::Bytes bits(frame->pImage, frame->pImage + format.bmiHeader.biSizeImage);
    EXPECT_EQ(bits.size(), format.bmiHeader.biSizeImage);
  }
}

TEST_F(AviFileFramesTest, TheFormatIsTheFirstVideoStreamsWhateverTheMainHeaderSays) {
  avitest::TempDir dir;
  const std::string two = dir.Path("two.avi");
  WriteTwoVideoStreams(two, 4);
  ASSERT_EQ(InitVideo2(0, two.c_str(), 0), 1);
  ExpectFramesOfTheirFormat(320, 240, 4);
  ASSERT_TRUE(StopAndWait());

  // The main header of a valid 160x120 file says something else.
  const std::string path = dir.Path("mjpeg.avi");
  avitest::WriteWithFfmpeg(path, "mjpeg", 160, 120, 5);
  const struct {
    int32_t width, height;
  } lies[] = {{640, 480}, {65536, 120}, {160, 1 << 30}, {-1, 120}, {0, 0}};
  for (const auto& lie : lies) {
    SCOPED_TRACE(std::to_string(lie.width) + " x " + std::to_string(lie.height));
    Patch(path, "avih", kMainWidth, lie.width);
    Patch(path, "avih", kMainHeight, lie.height);
    ASSERT_EQ(InitVideo2(0, path.c_str(), 0), 1);
    ExpectFramesOfTheirFormat(160, 120, 5);
    ASSERT_TRUE(StopAndWait());
  }
}

TEST_F(AviFileFramesTest, RowsOfTheFormatArePaddedAsTheFramesAre) {
  avitest::TempDir dir;
  const std::string path = dir.Path("odd.avi");
  const auto pictures = avitest::WriteRgbAvi(path, 322, 240, 2);
  ASSERT_EQ(InitVideo2(0, path.c_str(), 0), 1);
  ExpectFramesOfTheirFormat(322, 240, 0);
  VIDEOINFOHEADER format = {};
  ASSERT_EQ(GetStreamFormat(0, &format), 1);
  EXPECT_EQ(format.bmiHeader.biSizeImage, 232320u);
  const FrameData* frame = GetImage(0, 0);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(avitest::Bytes(frame->pImage, frame->pImage + frame->pFormat->bmiHeader.biSizeImage), pictures[0]);
}

TEST_F(AviFileFramesTest, AStreamSizeNoFrameCanHaveRefusesTheFile) {
  avitest::TempDir dir;
  const std::string path = dir.Path("mjpeg.avi");
  const struct {
    int32_t width, height;
  } sizes[] = {{0, 120}, {160, 0}, {-160, 120}, {32769, 120}, {160, 1 << 30}, {30000, 30000}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
    avitest::WriteWithFfmpeg(path, "mjpeg", 160, 120, 3);
    Patch(path, "strf", kFormatWidth, size.width);
    Patch(path, "strf", kFormatHeight, size.height);
    DbgCapture log;
    EXPECT_EQ(InitVideo2(0, path.c_str(), 0), 0);
    EXPECT_EQ(log.Text(), "InitVideo2 (" + path + ") - iSource: 0\nUnusable picture size " +
                              std::to_string(size.width) + " x " + std::to_string(size.height) + " in avi file (" +
                              path + ")\n");
    EXPECT_EQ(g_streams[0].pAviFile, nullptr);
    VIDEOINFOHEADER format = {};
    EXPECT_EQ(GetStreamFormat(0, &format), 0);
  }
}

}  // namespace
