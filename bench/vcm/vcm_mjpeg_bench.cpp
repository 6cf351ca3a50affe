// MJPEG compression of 1080p frames into an AVI file: the VCM's sequential
// compression with the AVIFile writer against OpenCV's VideoWriter with the
// MJPG FOURCC, on the same frames in the same run. The ratio printed at the
// end is OpenCV's time over ours: 1 or more means at least as fast.
#include <platform/avifile.h>
#include <platform/vcm.h>
#include <platform/win32.h>

#include <benchmark/benchmark.h>
#include <opencv2/videoio.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrames = 32;
constexpr int kFps = 25;
constexpr size_t kStride = kWidth * 3;  // 5760, already a multiple of 4
constexpr DWORD kMJPG = mmioFOURCC('M', 'J', 'P', 'G');

// Camera-like content: gradients, a moving wave and fine texture. Frames are
// kept top-down; the VCM gets the same rows bottom-up.
struct Frames {
  std::vector<std::vector<BYTE>> topDown;
  std::vector<std::vector<BYTE>> bottomUp;

  Frames() {
    for (int i = 0; i < kFrames; ++i) {
      std::vector<BYTE> frame(kStride * kHeight);
      for (int y = 0; y < kHeight; ++y) {
        BYTE* row = frame.data() + kStride * y;
        for (int x = 0; x < kWidth; ++x) {
          double wave = std::sin((x + 8.0 * i) / 40.0) * std::cos((y - 4.0 * i) / 30.0);
          int texture = ((x * 7 + y * 13) ^ (x * y)) & 15;
          row[3 * x + 0] = static_cast<BYTE>((x * 255) / kWidth);
          row[3 * x + 1] = static_cast<BYTE>(std::clamp(128 + 90 * wave + texture, 0.0, 255.0));
          row[3 * x + 2] = static_cast<BYTE>((y * 255) / kHeight + texture);
        }
      }
      std::vector<BYTE> flipped(frame.size());
      for (int y = 0; y < kHeight; ++y)
        std::copy_n(frame.data() + kStride * y, kStride, flipped.data() + kStride * (kHeight - 1 - y));
      topDown.push_back(std::move(frame));
      bottomUp.push_back(std::move(flipped));
    }
  }
};

const Frames& TheFrames() {
  static const Frames frames;
  return frames;
}

std::string OutputPath(const char* name) {
  return (std::filesystem::temp_directory_path() / (std::string("tobrix-bench-") + name + ".avi")).string();
}

double FileBytesPerFrame(const std::string& path) {
  std::error_code error;
  auto size = std::filesystem::file_size(path, error);
  return error ? 0 : static_cast<double>(size) / kFrames;
}

// What the library's AVI writer does per file: stream, format, sequence,
// one compressed frame per AVIStreamWrite, end.
bool WriteWithVcm(const std::string& path, const Frames& frames) {
  BITMAPINFO in{};
  in.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), kWidth, kHeight, 1, 24, BI_RGB,
                                  static_cast<DWORD>(kStride * kHeight), 0, 0, 0, 0};
  COMPVARS cv{};
  cv.cbSize = sizeof(COMPVARS);
  cv.hic = ICOpen(ICTYPE_VIDEO, kMJPG, ICMODE_COMPRESS);
  cv.fccType = ICTYPE_VIDEO;
  cv.fccHandler = kMJPG;
  cv.lQ = ICQUALITY_DEFAULT;
  cv.lKey = 1;
  PAVIFILE file = nullptr;
  PAVISTREAM stream = nullptr;
  bool ok = cv.hic && AVIFileOpenA(&file, path.c_str(), OF_CREATE | OF_WRITE, nullptr) == 0;
  AVISTREAMINFOA info{};
  info.fccType = streamtypeVIDEO;
  info.fccHandler = kMJPG;
  info.dwScale = 1;
  info.dwRate = kFps;
  info.dwSuggestedBufferSize = in.bmiHeader.biSizeImage;
  SetRect(&info.rcFrame, 0, 0, kWidth, kHeight);
  ok = ok && AVIFileCreateStreamA(file, &stream, &info) == 0;
  BITMAPINFO out{};
  ok = ok && ICSendMessage(cv.hic, ICM_COMPRESS_GET_FORMAT, reinterpret_cast<DWORD_PTR>(&in), 0) <=
                 static_cast<LRESULT>(sizeof(out));
  ok = ok && ICSendMessage(cv.hic, ICM_COMPRESS_GET_FORMAT, reinterpret_cast<DWORD_PTR>(&in),
                           reinterpret_cast<DWORD_PTR>(&out)) == ICERR_OK;
  ok = ok && AVIStreamSetFormat(stream, 0, &out, sizeof(out)) == 0;
  ok = ok && ICSeqCompressFrameStart(&cv, &in);
  for (int i = 0; ok && i < kFrames; ++i) {
    BOOL key = FALSE;
    LONG size = 999999;
    void* data = ICSeqCompressFrame(&cv, 0, const_cast<BYTE*>(frames.bottomUp[i].data()), &key, &size);
    ok = data && AVIStreamWrite(stream, i, 1, data, size, key ? AVIIF_KEYFRAME : 0, nullptr, nullptr) == 0;
  }
  ICSeqCompressFrameEnd(&cv);
  ICCompressorFree(&cv);
  AVIStreamRelease(stream);
  AVIFileRelease(file);
  return ok;
}

void BM_VcmMjpegIntoAviFile(benchmark::State& state) {
  const Frames& frames = TheFrames();
  std::string path = OutputPath("vcm");
  AVIFileInit();
  for (auto _ : state) {
    if (!WriteWithVcm(path, frames)) {
      state.SkipWithError("VCM MJPEG writing failed");
      break;
    }
  }
  AVIFileExit();
  state.SetItemsProcessed(state.iterations() * kFrames);
  state.counters["bytes_per_frame"] = FileBytesPerFrame(path);
  std::filesystem::remove(path);
}

void BM_OpenCvMjpegVideoWriter(benchmark::State& state) {
  const Frames& frames = TheFrames();
  std::string path = OutputPath("opencv");
  std::vector<cv::Mat> mats;
  for (const std::vector<BYTE>& frame : frames.topDown)
    mats.emplace_back(kHeight, kWidth, CV_8UC3, const_cast<BYTE*>(frame.data()), kStride);
  std::string backend;
  for (auto _ : state) {
    cv::VideoWriter writer(path, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), kFps, cv::Size(kWidth, kHeight));
    if (!writer.isOpened()) {
      state.SkipWithError("OpenCV cannot write MJPG");
      break;
    }
    backend = writer.getBackendName();
    for (const cv::Mat& mat : mats) writer.write(mat);
    writer.release();
  }
  state.SetLabel(backend);
  state.SetItemsProcessed(state.iterations() * kFrames);
  state.counters["bytes_per_frame"] = FileBytesPerFrame(path);
  std::filesystem::remove(path);
}

BENCHMARK(BM_VcmMjpegIntoAviFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_OpenCvMjpegVideoWriter)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// Passes everything to the console and keeps each benchmark's time.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        times_[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  double Time(const std::string& name) const {
    auto it = times_.find(name);
    return it == times_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double ours = reporter.Time("BM_VcmMjpegIntoAviFile");
  double peer = reporter.Time("BM_OpenCvMjpegVideoWriter");
  if (ours > 0 && peer > 0)
    std::printf("MJPEG 1920x1080 into AVI: OpenCV time / VCM time = %.2f (target: at least 1)\n", peer / ours);
  benchmark::Shutdown();
  return 0;
}
