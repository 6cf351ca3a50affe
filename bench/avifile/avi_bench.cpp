// The AVI reader and writer against their peers, measured in the same run:
// sequential AVIStreamGetFrame of an uncompressed 1920x1080 24-bit file and
// of an MJPEG file against OpenCV's VideoCapture and against a plain read()
// of the same bytes; AVIStreamWrite of uncompressed frames against plain
// write() of the same bytes. The ratios are printed at the end.
#include <platform/avifile.h>

#include <benchmark/benchmark.h>
#include <opencv2/videoio.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr size_t kFrameBytes = size_t{kWidth} * 3 * kHeight;  // rows of 5760 bytes: no padding
constexpr int kRgbFrames = 48;
constexpr int kMjpegFrames = 48;
constexpr int kWriteFramesPerFile = 96;

std::string g_dir;
std::string RgbPath() { return g_dir + "/rgb24.avi"; }
std::string MjpegPath() { return g_dir + "/mjpeg.avi"; }
std::string WritePath() { return g_dir + "/written.avi"; }

std::vector<uint8_t> Picture(int frame) {
  std::vector<uint8_t> bits(kFrameBytes);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* p = bits.data() + (size_t(y) * kWidth + x) * 3;
      p[0] = static_cast<uint8_t>(x + frame * 4);
      p[1] = static_cast<uint8_t>(y + frame * 2);
      p[2] = static_cast<uint8_t>((x ^ y) + frame);
    }
  return bits;
}

BITMAPINFOHEADER Header(DWORD compression) {
  BITMAPINFOHEADER h{};
  h.biSize = sizeof(h);
  h.biWidth = kWidth;
  h.biHeight = kHeight;
  h.biPlanes = 1;
  h.biBitCount = 24;
  h.biCompression = compression;
  h.biSizeImage = kFrameBytes;
  return h;
}

struct Writer {
  PAVIFILE file = nullptr;
  PAVISTREAM stream = nullptr;
  LONG position = 0;
  explicit Writer(const std::string& path, DWORD compression) {
    if (AVIFileOpenA(&file, path.c_str(), OF_CREATE | OF_WRITE, nullptr) != AVIERR_OK)
      throw std::runtime_error("cannot create " + path);
    AVISTREAMINFOA info{};
    info.fccType = streamtypeVIDEO;
    info.fccHandler = compression;
    info.dwScale = 1;
    info.dwRate = 25;
    info.dwSuggestedBufferSize = kFrameBytes;
    info.rcFrame = {0, 0, kWidth, kHeight};
    BITMAPINFOHEADER format = Header(compression);
    if (AVIFileCreateStreamA(file, &stream, &info) != AVIERR_OK ||
        AVIStreamSetFormat(stream, 0, &format, sizeof(format)) != AVIERR_OK)
      throw std::runtime_error("cannot create the stream");
  }
  void Write(const void* data, size_t size, bool key) {
    if (AVIStreamWrite(stream, position++, 1, const_cast<void*>(data), static_cast<LONG>(size), key ? AVIIF_KEYFRAME : 0,
                       nullptr, nullptr) != AVIERR_OK)
      throw std::runtime_error("write failed");
  }
  ~Writer() {
    AVIStreamRelease(stream);
    AVIFileRelease(file);
  }
};

void MakeFiles() {
  {
    Writer rgb(RgbPath(), BI_RGB);
    for (int i = 0; i < kRgbFrames; ++i) rgb.Write(Picture(i).data(), kFrameBytes, true);
  }
  // MJPEG from libavcodec's encoder, written through our writer.
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  AVCodecContext* encoder = avcodec_alloc_context3(codec);
  encoder->width = kWidth;
  encoder->height = kHeight;
  encoder->pix_fmt = AV_PIX_FMT_YUVJ422P;
  encoder->time_base = {1, 25};
  if (avcodec_open2(encoder, codec, nullptr) < 0) throw std::runtime_error("no MJPEG encoder");
  AVFrame* frame = av_frame_alloc();
  frame->format = encoder->pix_fmt;
  frame->width = kWidth;
  frame->height = kHeight;
  av_frame_get_buffer(frame, 0);
  SwsContext* scaler = sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGR24, kWidth, kHeight, encoder->pix_fmt,
                                      SWS_BILINEAR, nullptr, nullptr, nullptr);
  AVPacket* packet = av_packet_alloc();
  Writer mjpeg(MjpegPath(), mmioFOURCC('M', 'J', 'P', 'G'));
  for (int i = 0; i < kMjpegFrames; ++i) {
    std::vector<uint8_t> picture = Picture(i);
    const uint8_t* planes[1] = {picture.data()};
    const int strides[1] = {kWidth * 3};
    av_frame_make_writable(frame);
    sws_scale(scaler, planes, strides, 0, kHeight, frame->data, frame->linesize);
    frame->pts = i;
    avcodec_send_frame(encoder, frame);
    while (avcodec_receive_packet(encoder, packet) >= 0) {
      mjpeg.Write(packet->data, static_cast<size_t>(packet->size), true);
      av_packet_unref(packet);
    }
  }
  av_packet_free(&packet);
  sws_freeContext(scaler);
  av_frame_free(&frame);
  avcodec_free_context(&encoder);
}

// One frame per iteration, going round the file.
void FrameReader(benchmark::State& state, const std::string& path) {
  PAVIFILE file = nullptr;
  PAVISTREAM stream = nullptr;
  if (AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr) != AVIERR_OK ||
      AVIFileGetStream(file, &stream, streamtypeVIDEO, 0) != AVIERR_OK) {
    state.SkipWithError("cannot open");
    return;
  }
  PGETFRAME frames = AVIStreamGetFrameOpen(stream, nullptr);
  const LONG length = AVIStreamLength(stream);
  LONG position = 0;
  for (auto _ : state) {
    void* dib = AVIStreamGetFrame(frames, position);
    if (!dib) {
      state.SkipWithError("no frame");
      break;
    }
    benchmark::DoNotOptimize(dib);
    position = (position + 1) % length;
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrameBytes));
  AVIStreamGetFrameClose(frames);
  AVIStreamRelease(stream);
  AVIFileRelease(file);
}

void OpenCvCapture(benchmark::State& state, const std::string& path) {
  cv::VideoCapture capture(path, cv::CAP_FFMPEG);
  cv::Mat image;
  for (auto _ : state) {
    if (!capture.read(image)) {
      capture.open(path, cv::CAP_FFMPEG);
      if (!capture.read(image)) {
        state.SkipWithError("OpenCV cannot read");
        break;
      }
    }
    benchmark::DoNotOptimize(image.data);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrameBytes));
}

void PlainRead(benchmark::State& state) {
  const int fd = open(RgbPath().c_str(), O_RDONLY);
  std::vector<uint8_t> buffer(kFrameBytes);
  for (auto _ : state) {
    ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got < static_cast<ssize_t>(buffer.size())) {
      lseek(fd, 0, SEEK_SET);
      got = read(fd, buffer.data(), buffer.size());
    }
    benchmark::DoNotOptimize(got);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrameBytes));
  close(fd);
}

void AviWrite(benchmark::State& state) {
  const std::vector<uint8_t> picture = Picture(0);
  auto writer = std::make_unique<Writer>(WritePath(), BI_RGB);
  for (auto _ : state) {
    if (writer->position == kWriteFramesPerFile) {
      state.PauseTiming();
      writer = std::make_unique<Writer>(WritePath(), BI_RGB);
      state.ResumeTiming();
    }
    writer->Write(picture.data(), kFrameBytes, true);
  }
  writer.reset();
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrameBytes));
}

void PlainWrite(benchmark::State& state) {
  const std::vector<uint8_t> picture = Picture(0);
  int fd = open(WritePath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int written = 0;
  for (auto _ : state) {
    if (written == kWriteFramesPerFile) {
      state.PauseTiming();
      close(fd);
      fd = open(WritePath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      written = 0;
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(write(fd, picture.data(), picture.size()));
    ++written;
  }
  close(fd);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrameBytes));
}

// Keeps every result's time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
        times[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string pattern = (std::filesystem::temp_directory_path() / "tobrix-avi-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 1;
  g_dir = pattern;
  MakeFiles();

  benchmark::RegisterBenchmark("AviGetFrame/rgb24", [](benchmark::State& s) { FrameReader(s, RgbPath()); });
  benchmark::RegisterBenchmark("PlainRead/rgb24", PlainRead);
  benchmark::RegisterBenchmark("OpenCV/rgb24", [](benchmark::State& s) { OpenCvCapture(s, RgbPath()); });
  benchmark::RegisterBenchmark("AviGetFrame/mjpeg", [](benchmark::State& s) { FrameReader(s, MjpegPath()); });
  benchmark::RegisterBenchmark("OpenCV/mjpeg", [](benchmark::State& s) { OpenCvCapture(s, MjpegPath()); });
  benchmark::RegisterBenchmark("AviStreamWrite/rgb24", AviWrite);
  benchmark::RegisterBenchmark("PlainWrite/rgb24", PlainWrite);

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* name, const char* ours, const char* peer, const char* target) {
    if (!reporter.times.count(ours) || !reporter.times.count(peer)) return;
    std::printf("%-44s %6.2f  (%s)\n", name, reporter.times[ours] / reporter.times[peer], target);
  };
  std::printf("\nTime per frame, ours / peer:\n");
  ratio("uncompressed read: GetFrame / plain read", "AviGetFrame/rgb24", "PlainRead/rgb24", "target <= 1.3");
  ratio("uncompressed read: GetFrame / OpenCV", "AviGetFrame/rgb24", "OpenCV/rgb24", "for information");
  ratio("MJPEG read: GetFrame / OpenCV", "AviGetFrame/mjpeg", "OpenCV/mjpeg", "target <= 1.0");
  ratio("uncompressed write: AVIStreamWrite / write()", "AviStreamWrite/rgb24", "PlainWrite/rgb24",
        "target <= 1.3");
  std::error_code ignored;
  std::filesystem::remove_all(g_dir, ignored);
  benchmark::Shutdown();
  return 0;
}
