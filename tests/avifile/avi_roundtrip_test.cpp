// Round trips with libavformat: files of our writer read by FFmpeg, files of
// FFmpeg's AVI muxer read by us.
#include "avi_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

using namespace avitest;

TEST(AviRoundTrip, OurUncompressedFileIsReadByFfmpeg) {
  TempDir dir;
  const std::string path = dir.Path("ours.avi");
  const std::vector<Bytes> pictures = WriteRgbAvi(path, 33, 17, 8);  // odd width: padded rows
  EXPECT_EQ(DecodeWithFfmpeg(path), pictures);
  FrameReader reader(path);
  ASSERT_EQ(reader.Length(), 8);
  for (LONG i = 0; i < 8; ++i) EXPECT_EQ(reader.Frame(i), pictures[static_cast<size_t>(i)]);
}

namespace {

// The video packets of a file, as libavformat reads them, and the codec data
// of its video stream.
std::vector<Sample> PacketsOf(const std::string& path, Bytes* extradata = nullptr) {
  AVFormatContext* in = nullptr;
  std::vector<Sample> samples;
  if (avformat_open_input(&in, path.c_str(), nullptr, nullptr) != 0) return samples;
  if (avformat_find_stream_info(in, nullptr) >= 0) {
    const AVCodecParameters* video = in->streams[0]->codecpar;
    if (extradata) extradata->assign(video->extradata, video->extradata + video->extradata_size);
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(in, packet) >= 0) {
      samples.push_back({Bytes(packet->data, packet->data + packet->size), (packet->flags & AV_PKT_FLAG_KEY) != 0});
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
  }
  avformat_close_input(&in);
  return samples;
}

}  // namespace

// MJPEG packets from libavcodec written through AVIStreamWrite: FFmpeg reads
// the same pictures as from its own file, and our frame reader pictures as
// close to them as two JPEG decoders come.
TEST(AviRoundTrip, OurCompressedFileIsReadByFfmpeg) {
  TempDir dir;
  const std::string reference = dir.Path("reference.avi");
  WriteWithFfmpeg(reference, "mjpeg", 48, 32, 6);
  // Take FFmpeg's packets and format block and write them ourselves.
  const std::vector<Sample> samples = PacketsOf(reference);
  ASSERT_EQ(samples.size(), 6u);
  BITMAPINFOHEADER header = DibHeader(48, 32, 24, mmioFOURCC('M', 'J', 'P', 'G'));
  const std::string path = dir.Path("ours.avi");
  WriteAvi(path, VideoInfo(48, 32, 25, mmioFOURCC('M', 'J', 'P', 'G')), FormatBlock(header), samples);

  const std::vector<Bytes> decoded = DecodeWithFfmpeg(path);
  EXPECT_EQ(decoded, DecodeWithFfmpeg(reference));
  FrameReader reader(path);
  ASSERT_EQ(reader.Length(), 6);
  for (LONG i = 0; i < 6; ++i) EXPECT_GE(Psnr(reader.Frame(i), decoded[static_cast<size_t>(i)]), kDecodersAgree) << i;
}

// A recording's format block is the bitmap header and a zero colour entry
// whatever the codec. FFV1 takes those four zero bytes for a global header
// and refuses them; they carry no codec data, so the file is read without.
TEST(AviRoundTrip, ZeroBytesBehindTheHeaderAreNoCodecData) {
  TempDir dir;
  const std::string reference = dir.Path("reference.avi");
  WriteWithFfmpeg(reference, "ffv1", 48, 32, 4);
  Bytes extradata;
  const std::vector<Sample> samples = PacketsOf(reference, &extradata);
  ASSERT_EQ(samples.size(), 4u);
  ASSERT_TRUE(extradata.empty());
  const BITMAPINFOHEADER header = DibHeader(48, 32, 24, mmioFOURCC('F', 'F', 'V', '1'));
  const std::string path = dir.Path("ours.avi");
  WriteAvi(path, VideoInfo(48, 32, 25, mmioFOURCC('F', 'F', 'V', '1')), FormatBlock(header, Bytes(4, 0)), samples);

  const std::vector<Bytes> pictures = DecodeWithFfmpeg(reference);
  ASSERT_EQ(pictures.size(), 4u);
  FrameReader reader(path);
  ASSERT_TRUE(reader.ok());
  for (LONG i : {2, 0, 1, 3}) EXPECT_EQ(reader.Frame(i), pictures[static_cast<size_t>(i)]) << i;
  // Bytes that are codec data are still given to the decoder: a broken
  // global header is no reason to guess.
  WriteAvi(path, VideoInfo(48, 32, 25, mmioFOURCC('F', 'F', 'V', '1')), FormatBlock(header, Bytes(4, 0x5a)),
           samples);
  EXPECT_FALSE(FrameReader(path).ok());
}

namespace {

struct FfmpegFile {
  const char* encoder;
  int width, height, frames;
  bool withAudio;
  int bFrames = 0;
};

void PrintTo(const FfmpegFile& value, std::ostream* out) {
  *out << value.encoder;
}

class FfmpegFiles : public ::testing::TestWithParam<FfmpegFile> {};

}  // namespace

TEST_P(FfmpegFiles, AreReadAsFfmpegDecodesThem) {
  const FfmpegFile& f = GetParam();
  TempDir dir;
  const std::string path = dir.Path("ffmpeg.avi");
  WriteWithFfmpeg(path, f.encoder, f.width, f.height, f.frames, f.withAudio, 4, f.bFrames);
  const std::vector<Bytes> reference = DecodeWithFfmpeg(path);
  ASSERT_EQ(reference.size(), static_cast<size_t>(f.frames));
  if (std::string(f.encoder) == "rawvideo") {
    for (int i = 0; i < f.frames; ++i) EXPECT_EQ(reference[i], TestPicture(f.width, f.height, i));
  }

  FrameReader reader(path);
  ASSERT_TRUE(reader.ok());
  ASSERT_EQ(reader.Length(), f.frames);
  // Motion JPEG is decoded by another JPEG decoder than FFmpeg's; every
  // other codec through FFmpeg's, to the same pictures.
  const double agree = std::string(f.encoder) == "mjpeg" ? kDecodersAgree : INFINITY;
  for (LONG i = 0; i < f.frames; ++i)
    EXPECT_GE(Psnr(reader.Frame(i), reference[static_cast<size_t>(i)]), agree) << "frame " << i;
  for (LONG i = f.frames; i-- > 0;)
    EXPECT_GE(Psnr(reader.Frame(i), reference[static_cast<size_t>(i)]), agree) << "frame " << i;

  PAVIFILE file = nullptr;
  ASSERT_EQ(AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr), AVIERR_OK);
  AVIFILEINFOA info{};
  ASSERT_EQ(AVIFileInfoA(file, &info, sizeof(info)), AVIERR_OK);
  EXPECT_EQ(info.dwStreams, f.withAudio ? 2u : 1u);
  EXPECT_EQ(info.dwWidth, static_cast<DWORD>(f.width));
  EXPECT_EQ(info.dwHeight, static_cast<DWORD>(f.height));
  EXPECT_EQ(static_cast<double>(info.dwRate) / info.dwScale, 25.0);
  if (f.withAudio) {
    // 16-bit stereo: the pattern the fixture wrote, 1920 samples per frame.
    PAVISTREAM audio = nullptr;
    ASSERT_EQ(AVIFileGetStream(file, &audio, streamtypeAUDIO, 0), AVIERR_OK);
    ASSERT_EQ(AVIStreamLength(audio), f.frames * 1920);
    std::vector<int16_t> sound(1920 * 2);
    LONG bytes = 0, samples = 0;
    ASSERT_EQ(AVIStreamRead(audio, 1920 * (f.frames - 1), 1920, sound.data(), 1920 * 4, &bytes, &samples),
              AVIERR_OK);
    ASSERT_EQ(samples, 1920);
    for (int s = 0; s < 1920 * 2; ++s) ASSERT_EQ(sound[s], static_cast<int16_t>((f.frames - 1) * 1000 + s));
    AVIStreamRelease(audio);
  }
  AVIFileRelease(file);
}

INSTANTIATE_TEST_SUITE_P(AviRoundTrip, FfmpegFiles,
                         ::testing::Values(FfmpegFile{"rawvideo", 35, 20, 6, false},
                                           FfmpegFile{"rawvideo", 32, 24, 5, true},
                                           FfmpegFile{"mjpeg", 64, 48, 8, true}, FfmpegFile{"mjpeg", 10, 9, 3, false}, FfmpegFile{"dvvideo", 720, 576, 3, false},
                                           FfmpegFile{"ffv1", 64, 48, 6, false}, FfmpegFile{"mpeg4", 64, 48, 10, true},
                                           FfmpegFile{"huffyuv", 32, 16, 4, false},
                                           FfmpegFile{"libx264", 64, 48, 12, false},
                                           FfmpegFile{"libx264", 80, 48, 12, false, 2},
                                           FfmpegFile{"mpeg4", 96, 48, 12, false, 2}),
                         [](const auto& info) {
                           return std::string(info.param.encoder) + "_" + std::to_string(info.param.width) +
                                  (info.param.withAudio ? "_audio" : "");
                         });
