// Recordings through the exported calls read back by the AVIFile frame
// reader and by FFmpeg: frame count, size and pixels, exact for lossless
// codecs and within a PSNR bound for lossy ones.
#include "recording_host.h"

#include "avi/avi_writer.h"
#include "core/library_state.h"
#include "support/dbg_capture.h"
#include "vcm/vcm_media.h"

#include <tobrix.h>

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <filesystem>
#include <sched.h>

namespace {

constexpr int kWidth = 320, kHeight = 240, kFrames = 12;

struct Codec {
  const char* name;
  DWORD handler;  // 0: uncompressed
  double minPsnr;  // infinity: exact
};

void ExpectFrames(const std::vector<std::vector<BYTE>>& got, const std::vector<std::vector<BYTE>>& sent,
                  const Codec& codec, const char* reader) {
  ASSERT_EQ(got.size(), sent.size()) << codec.name << " " << reader;
  for (size_t i = 0; i < sent.size(); ++i) {
    ASSERT_EQ(got[i].size(), sent[i].size()) << codec.name << " " << reader << " frame " << i;
    EXPECT_GE(Psnr(got[i], sent[i], kWidth, kHeight), codec.minPsnr) << codec.name << " " << reader << " frame " << i;
  }
}

}  // namespace

TEST(RecordingRoundTrip, EachCompressorsFramesReadBack) {
  const double exact = std::numeric_limits<double>::infinity();
  std::vector<Codec> codecs = {
      {"uncompressed", 0, exact}, {"DIB", FOURCC_DIB, exact}, {"MJPG", kMJPG, 30}, {"FFV1", kFFV1, exact},
      {"FMP4", kFMP4, 30}};
  if (HaveX264()) codecs.push_back({"H264", kH264, 30});
  std::vector<std::vector<BYTE>> frames;
  for (int i = 0; i < kFrames; ++i) frames.push_back(MakeFrame(kWidth, kHeight, i));

  TempDir dir;
  for (const Codec& codec : codecs) {
    const std::string path = dir.File(std::string(codec.name) + ".avi");
    RecordFrames(0, path, kWidth, kHeight, 25, frames, codec.handler, 8000);
    ExpectFrames(DecodeAviWithFrameReader(path).frames, frames, codec, "frame reader");
    const DecodedAvi ffmpeg = DecodeAviWithFfmpeg(path);
    ExpectFrames(ffmpeg.frames, frames, codec, "FFmpeg");

    const RecordedStream stream = ReadRecordedStream(path);
    ASSERT_TRUE(stream.ok) << codec.name;
    const bool compressed = codec.handler && codec.handler != FOURCC_DIB;
    EXPECT_EQ(stream.info.fccHandler, compressed ? codec.handler : 0u) << codec.name;
    EXPECT_EQ(ffmpeg.codecTag, compressed ? codec.handler : 0u) << codec.name;
    EXPECT_TRUE(stream.keys.at(0)) << codec.name;
    if (!compressed) {
      EXPECT_EQ(stream.format.size(), 44u);
      continue;
    }
    // The format block is as long as the compressor's output format.
    HIC hic = ICOpen(ICTYPE_VIDEO, codec.handler, ICMODE_COMPRESS);
    ASSERT_NE(hic, nullptr);
    const LRESULT formatSize = ICSendMessage(hic, ICM_COMPRESS_GET_FORMAT,
                                             reinterpret_cast<DWORD_PTR>(&g_aviWriters[0].inputFormat), 0);
    ICClose(hic);
    EXPECT_EQ(stream.format.size(), static_cast<size_t>(formatSize)) << codec.name;
  }
}

// The lossless compressors keep tables behind their format's header that
// grow with the picture: at full HD they still record, to the byte.
TEST(RecordingRoundTrip, LosslessCompressorsRecordFullHdExactly) {
  constexpr int kWide = 1920, kHigh = 1080;
  std::vector<std::vector<BYTE>> frames;
  for (int i = 0; i < 3; ++i) frames.push_back(MakeFrame(kWide, kHigh, i));
  TempDir dir;
  for (const DWORD handler : {kFFV1, kHFYU}) {
    const std::string path = dir.File(std::to_string(handler) + ".avi");
    RecordFrames(0, path, kWide, kHigh, 25, frames, handler);
    const DecodedAvi ffmpeg = DecodeAviWithFfmpeg(path);
    EXPECT_EQ(ffmpeg.codecTag, handler);
    ASSERT_EQ(ffmpeg.frames.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_TRUE(ffmpeg.frames[i] == frames[i]) << handler << " frame " << i;
  }
}

namespace {

// The frame rate FFmpeg finds for a file's video, as ffprobe's r_frame_rate
// tells it: from the stream header and, for codecs that keep time, from
// the bitstream.
AVRational RateFfmpegFinds(const std::string& path) {
  AVFormatContext* context = nullptr;
  AVRational rate{0, 1};
  if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) return rate;
  if (avformat_find_stream_info(context, nullptr) >= 0) {
    const int index = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index >= 0) rate = context->streams[index]->r_frame_rate;
  }
  avformat_close_input(&context);
  return rate;
}

}  // namespace

// Whole and fractional rates reach the stream header and every compressor,
// so that the file and its bitstream agree on the time of each frame.
TEST(RecordingRoundTrip, TheRateIsTheFilesAndTheBitstreams) {
  std::vector<DWORD> handlers = {FOURCC_DIB, kMJPG, kFMP4};
  if (HaveX264()) handlers.push_back(kH264);
  std::vector<std::vector<BYTE>> frames;
  for (int i = 0; i < 10; ++i) frames.push_back(MakeFrame(kWidth, kHeight, i));
  TempDir dir;
  for (const WriterRate rate : {WriterRate{30000, 1001}, WriterRate{24000, 1001}, WriterRate{25, 1},
                                WriterRate{60, 1}}) {
    for (const DWORD handler : handlers) {
      const std::string what = std::to_string(rate.numerator) + "/" + std::to_string(rate.denominator) + " " +
                               std::to_string(handler);
      const std::string path = dir.File(std::to_string(rate.numerator) + "-" + std::to_string(handler) + ".avi");
      RecordFramesAt(0, path, kWidth, kHeight, rate, frames, handler);
      const RecordedStream stream = ReadRecordedStream(path);
      EXPECT_EQ(stream.info.dwRate, static_cast<DWORD>(rate.numerator)) << what;
      EXPECT_EQ(stream.info.dwScale, static_cast<DWORD>(rate.denominator)) << what;
      const AVRational found = RateFfmpegFinds(path);
      EXPECT_EQ(found.num, rate.numerator) << what;
      EXPECT_EQ(found.den, rate.denominator) << what;
    }
  }
}

namespace {

// The times, in frames, of the packets FFmpeg reads with data in them.
std::vector<int64_t> PictureTimes(const std::string& path, int64_t* duration) {
  std::vector<int64_t> times;
  AVFormatContext* context = nullptr;
  if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) return times;
  AVPacket* packet = av_packet_alloc();
  const AVStream* video = context->streams[0];
  *duration = video->duration;
  while (av_read_frame(context, packet) >= 0) {
    if (packet->size > 0) times.push_back(packet->pts);
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&context);
  return times;
}

}  // namespace

// Frames that never came are written as drop frames, so every frame after
// them keeps its time, in the file and when FFmpeg reads it.
TEST(RecordingRoundTrip, DropFramesKeepTheTimeOfTheFramesAfterThem) {
  TempDir dir;
  for (const DWORD handler : {FOURCC_DIB, kMJPG, kFMP4}) {
    const std::string path = dir.File(std::to_string(handler) + ".avi");
    ASSERT_EQ(AviCreateRate(0, const_cast<char*>(path.c_str()), kWidth, kHeight, 30000, 1001), 1);
    ScriptedChooser chooser;
    chooser.Then(handler);
    ASSERT_EQ(AviChooseCompressor(0), 1);
    ASSERT_EQ(AviInit(0), 1);
    std::vector<std::vector<BYTE>> frames;
    for (int i = 0; i < 6; ++i) frames.push_back(MakeFrame(kWidth, kHeight, i));
    for (const int i : {0, 1, 4, 5}) {
      if (i == 4) {
        ASSERT_EQ(AviAddDropFrames(0, 2), 1);
      }
      ASSERT_EQ(AviAddFrame(0, frames[i].data(), frames[i].size()), 1);
    }
    EXPECT_EQ(AviAddDropFrames(0, -1), 0);
    ASSERT_EQ(AviClose(0), 1);
    int64_t duration = 0;
    EXPECT_EQ(PictureTimes(path, &duration), (std::vector<int64_t>{0, 1, 4, 5})) << handler;
    EXPECT_EQ(duration, 6) << handler;
    if (handler == FOURCC_DIB) {
      const DecodedAvi read = DecodeAviWithFrameReader(path);
      ASSERT_EQ(read.frames.size(), 6u);
      EXPECT_TRUE(read.frames[3] == frames[1]);
      EXPECT_TRUE(read.frames[4] == frames[4]);
    }
  }
  DbgCapture capture;
  EXPECT_EQ(AviAddDropFrames(0, 1), 0);
  EXPECT_EQ(capture.Text(), "NULL pf or ps...\n");
  EXPECT_EQ(AviAddDropFrames(32, 1), 0);
}

// The three-argument AviCreate takes its frame size from the stream of the
// same number, as InitVideo2 leaves it in the stream table.
TEST(RecordingRoundTrip, AStreamsSizeGivesTheFrameFormat) {
  TempDir dir;
  const std::string source = dir.File("source.avi");
  RecordFrames(1, source, 176, 144, 25, {MakeFrame(176, 144, 0)});
  StreamData& stream = g_streams[3];
  ASSERT_EQ(AVIFileOpenA(&stream.pAviFile, source.c_str(), OF_READ, nullptr), 0);
  ASSERT_EQ(AVIFileGetStream(stream.pAviFile, &stream.pAviStream, streamtypeVIDEO, 0), 0);

  DbgCapture capture;
  const std::string path = dir.File("copy.avi");
  ASSERT_EQ(AviCreate(3, const_cast<char*>(path.c_str()), 15), 1);
  EXPECT_EQ(capture.Text(), "creating avi writer: 3 -- video: 176 x 144 (76032 bytes per frame) fps: 15 (bi_rgb: 0)\n");
  ASSERT_EQ(AviInit(3), 1);
  const auto frame = MakeFrame(176, 144, 1);
  ASSERT_EQ(AviAddFrame(3, const_cast<BYTE*>(frame.data()), frame.size()), 1);
  ASSERT_EQ(AviClose(3), 1);
  EXPECT_EQ(DecodeAviWithFfmpeg(path).frames, std::vector<std::vector<BYTE>>{frame});
  CloseAviInput(3);

  capture.Clear();
  EXPECT_EQ(AviCreate(4, const_cast<char*>(path.c_str()), 15), 0);
  EXPECT_EQ(capture.Text(), "creating avi writer: 4 -- Failed: unable to get stream format\n");
  EXPECT_EQ(g_aviWriters[4].pf, nullptr);
}

namespace {

int ThreadsOfProcess() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

}  // namespace

// The compressor's threads are bounded by the cores the process may use:
// pinned to one core, compressing starts no thread at all.
TEST(RecordingRoundTrip, ACompressorOnOneCoreStartsNoThread) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
  TempDir dir;
  const std::string path = dir.File("one-core.avi");
  ASSERT_EQ(AviCreate(2, const_cast<char*>(path.c_str()), 1920, 1080, 25), 1);
  ScriptedChooser chooser;
  chooser.Then(kMJPG);
  ASSERT_EQ(AviChooseCompressor(2), 1);
  const int before = ThreadsOfProcess();
  ASSERT_EQ(AviInit(2), 1);
  const auto frame = MakeFrame(1920, 1080, 0);
  ASSERT_EQ(AviAddFrame(2, const_cast<BYTE*>(frame.data()), frame.size()), 1);
  EXPECT_EQ(ThreadsOfProcess(), before);
  ASSERT_EQ(AviClose(2), 1);
}
