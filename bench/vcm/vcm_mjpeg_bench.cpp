// Motion JPEG recording of 1080p frames: the VCM's sequential compression
// with the AVIFile writer against OpenCV's VideoWriter with the MJPG FOURCC
// and against `ffmpeg -c:v mjpeg -q:v N`, on camera-like noisy frames and on
// a clean test pattern.
//
// First a table: every setting of each side, its bytes per frame (of the
// frames themselves, as ffprobe lists the stream's packets: the files'
// headers and indexes differ between the writers by tens of kilobytes,
// which a file of 16 frames would spread over every frame), its PSNR and
// its time per frame on one core. Every file is decoded by the ffmpeg
// tool to BGR24 and compared with the source in BGR, so that all sides meet
// the same reader. Then, for each of FFmpeg's points, our quality of equal
// PSNR (within 0.1 dB) and the ratio of the bytes (target: at most 1).
// Last, rounds on the runner at the quality that matches `ffmpeg -q:v 6`:
// ours against OpenCV on one core (at most 0.35) and on every allowed core
// (at most 0.1), the ffmpeg tool alongside for information.
#include <platform/avifile.h>
#include <platform/com_ptr.h>
#include <platform/vcm.h>
#include <platform/win32.h>

#include "support/camera_frames.h"
#include "support/compressor_record.h"
#include "support/one_core.h"
#include "support/recorded_file.h"
#include "support/round_runner.h"

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/videoio.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrames = 16;
constexpr int kFps = 25;
constexpr size_t kStride = kWidth * 3;  // 5760, already a multiple of 4
constexpr size_t kFrameBytes = kStride * kHeight;
constexpr DWORD kMJPG = mmioFOURCC('M', 'J', 'P', 'G');

using Frame = std::vector<uint8_t>;

struct Frames {
  const char* name;
  std::vector<Frame> bottomUp, topDown;
  std::vector<cv::Mat> mats;  // topDown, as OpenCV takes them
};

Frames MakeFrames(const char* name,
                  const std::function<std::vector<Frame>(int, int, int, bool)>& make) {
  Frames frames{name, make(kWidth, kHeight, kFrames, true), make(kWidth, kHeight, kFrames, false), {}};
  for (Frame& frame : frames.topDown) frames.mats.emplace_back(kHeight, kWidth, CV_8UC3, frame.data(), kStride);
  return frames;
}

std::string OutputPath(const char* name) {
  return (std::filesystem::temp_directory_path() / (std::string("tobrix-vcm-mjpeg-") + name + ".avi")).string();
}

// What the library's recorder does per file: stream, format, sequence, one
// compressed frame per AVIStreamWrite, end.
bool WriteWithVcm(const std::string& path, const Frames& frames, LONG quality) {
  BITMAPINFO in{};
  in.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), kWidth, kHeight, 1, 24, BI_RGB,
                                  static_cast<DWORD>(kFrameBytes), 0, 0, 0, 0};
  COMPVARS cv = OpenCompressorRecord(kMJPG, quality, 1);
  ComPtr<IAVIFile> file;
  ComPtr<IAVIStream> stream;
  bool ok = cv.hic && AVIFileOpenA(file.put(), path.c_str(), OF_CREATE | OF_WRITE, nullptr) == 0;
  AVISTREAMINFOA info{};
  info.fccType = streamtypeVIDEO;
  info.fccHandler = kMJPG;
  info.dwScale = 1;
  info.dwRate = kFps;
  info.dwSuggestedBufferSize = in.bmiHeader.biSizeImage;
  SetRect(&info.rcFrame, 0, 0, kWidth, kHeight);
  ok = ok && AVIFileCreateStreamA(file.get(), stream.put(), &info) == 0;
  BITMAPINFO out{};
  ok = ok && ICSendMessage(cv.hic, ICM_COMPRESS_GET_FORMAT, reinterpret_cast<DWORD_PTR>(&in), 0) <=
                 static_cast<LRESULT>(sizeof(out));
  ok = ok && ICSendMessage(cv.hic, ICM_COMPRESS_GET_FORMAT, reinterpret_cast<DWORD_PTR>(&in),
                           reinterpret_cast<DWORD_PTR>(&out)) == ICERR_OK;
  ok = ok && AVIStreamSetFormat(stream.get(), 0, &out, sizeof(out)) == 0;
  ok = ok && ICSeqCompressFrameStart(&cv, &in);
  for (int i = 0; ok && i < kFrames; ++i) {
    BOOL key = FALSE;
    LONG size = 0;
    void* data = ICSeqCompressFrame(&cv, 0, const_cast<uint8_t*>(frames.bottomUp[i].data()), &key, &size);
    ok = data && AVIStreamWrite(stream.get(), i, 1, data, size, key ? AVIIF_KEYFRAME : 0, nullptr, nullptr) == 0;
  }
  ICSeqCompressFrameEnd(&cv);
  ICCompressorFree(&cv);
  return ok;
}

bool WriteWithOpenCv(const std::string& path, const Frames& frames) {
  cv::VideoWriter writer(path, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), kFps,
                         cv::Size(kWidth, kHeight));
  if (!writer.isOpened()) return false;
  for (const cv::Mat& mat : frames.mats) writer.write(mat);
  writer.release();
  return true;
}

// `ffmpeg -c:v mjpeg -q:v q` fed BGR24 frames through a pipe; pixelFormat
// empty for the tool's own choice (4:4:4 for BGR input); threads 0 for the
// tool's default.
bool WriteWithFfmpeg(const std::string& path, const Frames& frames, int q, const std::string& pixelFormat,
                     int threads) {
  const std::string command = "ffmpeg -v error -y -f rawvideo -pix_fmt bgr24 -s " + std::to_string(kWidth) + "x" +
                              std::to_string(kHeight) + " -r " + std::to_string(kFps) + " -i - -c:v mjpeg -q:v " +
                              std::to_string(q) + (pixelFormat.empty() ? "" : " -pix_fmt " + pixelFormat) +
                              (threads > 0 ? " -threads " + std::to_string(threads) : "") + " '" + path + "'";
  FILE* pipe = popen(command.c_str(), "w");
  if (!pipe) return false;
  bool ok = true;
  for (const Frame& frame : frames.topDown) ok = ok && std::fwrite(frame.data(), 1, frame.size(), pipe) == frame.size();
  return pclose(pipe) == 0 && ok;
}

// Mean PSNR in dB of the file's frames as the ffmpeg tool decodes them to
// BGR24, against the source frames; 0 unless every frame decodes.
double FfmpegPsnr(const std::string& path, const Frames& frames) {
  FILE* pipe = popen(("ffmpeg -v error -i '" + path + "' -f rawvideo -pix_fmt bgr24 -").c_str(), "r");
  if (!pipe) return 0;
  Frame decoded(kFrameBytes);
  double sum = 0;
  int read = 0;
  for (; read < kFrames && std::fread(decoded.data(), 1, kFrameBytes, pipe) == kFrameBytes; ++read) {
    double squares = 0;
    for (size_t k = 0; k < kFrameBytes; ++k) {
      const double error = double(decoded[k]) - frames.topDown[read][k];
      squares += error * error;
    }
    sum += 10 * std::log10(255.0 * 255.0 * double(kFrameBytes) / std::max(squares, 1.0));
  }
  pclose(pipe);
  return read == kFrames ? sum / kFrames : 0;
}

// Mean bytes of the file's video frames as ffprobe lists them; 0 unless
// every frame is there.
double FrameBytes(const std::string& path) {
  FILE* pipe = popen(("ffprobe -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 '" + path + "'").c_str(),
                     "r");
  if (!pipe) return 0;
  double sum = 0;
  int frames = 0;
  for (long size = 0; std::fscanf(pipe, "%ld", &size) == 1; ++frames) sum += static_cast<double>(size);
  pclose(pipe);
  return frames == kFrames ? sum / kFrames : 0;
}

struct Point {
  double bytes = 0;    // per frame
  double psnr = 0;     // dB
  double seconds = 0;  // per frame, on one core
};

// Writes one file on one core, then measures it; a zero point when it
// could not be written.
Point Measure1(const std::string& path, const Frames& frames, const std::function<bool()>& write) {
  Point point;
  {
    OneCore pinned;
    const int openCvThreads = cv::getNumThreads();
    cv::setNumThreads(1);
    const double start = WallSeconds();
    const bool ok = pinned.ok() && write();
    point.seconds = (WallSeconds() - start) / kFrames;
    cv::setNumThreads(openCvThreads);
    if (!ok) return {};
  }
  point.bytes = FrameBytes(path);
  point.psnr = FfmpegPsnr(path, frames);
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  return point;
}

void PrintPoint(const char* side, const std::string& setting, const Point& point) {
  std::printf("  %-28s %-22s %10.0f %8.2f %9.2f\n", side, setting.c_str(), point.bytes, point.psnr,
              point.seconds * 1000);
}

struct FfmpegPoint {
  int q;
  const char* pixelFormat;  // empty: the tool's choice
  Point point;
};

// Our quality whose PSNR comes closest to `psnr`, with its point: PSNR grows
// with quality, so a bisection over whole files finds it.
std::pair<LONG, Point> EqualPsnr(const Frames& frames, double psnr) {
  const std::string path = OutputPath("match");
  auto at = [&](LONG quality) { return Measure1(path, frames, [&] { return WriteWithVcm(path, frames, quality); }); };
  LONG low = 0, high = ICQUALITY_HIGH;
  Point lowPoint = at(low), highPoint = at(high);
  while (high - low > 10) {
    const LONG middle = (low + high) / 2;
    const Point point = at(middle);
    if (point.psnr < psnr) {
      low = middle;
      lowPoint = point;
    } else {
      high = middle;
      highPoint = point;
    }
  }
  return psnr - lowPoint.psnr <= highPoint.psnr - psnr ? std::pair{low, lowPoint} : std::pair{high, highPoint};
}

// The table for one kind of frames; the quality that matches ffmpeg -q:v 6
// in the tool's own pixel format, or in 4:2:0 when ours cannot reach that.
LONG PrintTable(const Frames& frames) {
  std::printf("\n%s: %dx%d, %d frames; PSNR in BGR of ffmpeg's decoding; time per frame on one core\n", frames.name,
              kWidth, kHeight, kFrames);
  std::printf("  %-28s %-22s %10s %8s %9s\n", "side", "setting", "bytes", "PSNR", "ms");
  const std::string ours = OutputPath("ours"), opencv = OutputPath("opencv"), ffmpeg = OutputPath("ffmpeg");
  for (LONG quality : {3000, 5000, 6000, 7000, 7500, 8000, 8500, 9000, 9500})
    PrintPoint("ours (VCM, AVIStreamWrite)", "lQ " + std::to_string(quality),
               Measure1(ours, frames, [&] { return WriteWithVcm(ours, frames, quality); }));
  PrintPoint("OpenCV VideoWriter MJPG", "default", Measure1(opencv, frames, [&] { return WriteWithOpenCv(opencv, frames); }));
  std::vector<FfmpegPoint> points;
  for (const char* format : {"", "yuvj420p"})
    for (int q : {2, 3, 4, 6, 8, 12}) {
      FfmpegPoint p{q, format, Measure1(ffmpeg, frames, [&] { return WriteWithFfmpeg(ffmpeg, frames, q, format, 1); })};
      PrintPoint("ffmpeg -c:v mjpeg -threads 1", std::string("-q:v ") + std::to_string(q) + " " + (*format ? format : "yuvj444p"),
                 p.point);
      points.push_back(p);
    }
  std::printf("  at equal PSNR:\n");
  LONG matched = -1;
  bool matchedWithin = false;  // within 0.1 dB
  for (const FfmpegPoint& p : points) {
    const auto [quality, point] = EqualPsnr(frames, p.point.psnr);
    std::printf("  ffmpeg -q:v %-2d %-9s %8.2f dB %9.0f bytes | ours lQ %-5d %8.2f dB %9.0f bytes: %.2fx the bytes, %.2fx the time\n",
                p.q, *p.pixelFormat ? p.pixelFormat : "yuvj444p", p.point.psnr, p.point.bytes, static_cast<int>(quality),
                point.psnr, point.bytes, point.bytes / p.point.bytes, point.seconds / p.point.seconds);
    // -q:v 6 in the tool's own format, or in 4:2:0 (as ours) when its
    // 4:4:4 PSNR is out of 4:2:0's reach.
    if (p.q == 6 && !matchedWithin) {
      matched = quality;
      matchedWithin = std::abs(point.psnr - p.point.psnr) <= 0.1;
    }
  }
  return matched;
}

// Rounds at one quality: ours against OpenCV, the ffmpeg tool alongside.
void Compare(RoundRunner& runner, const Frames& frames, LONG quality, bool oneCore) {
  const std::string ours = OutputPath("vcm"), opencv = OutputPath("opencv"), ffmpeg = OutputPath("ffmpeg");
  Comparison comparison{std::string("MJPEG 1920x1080 into AVI, ") + frames.name + ", lQ " + std::to_string(quality) +
                            ", " + std::to_string(kFrames) + " frames a file, " +
                            (oneCore ? "one core (ffmpeg -threads 1)" : "all cores (ffmpeg's own threads)"),
                        "frame"};
  comparison.sides.push_back({"ICSeqCompressFrame + AVIStreamWrite", [&] {
                                return bench::TimedFileRound(ours, kFrames,
                                                             [&] { return WriteWithVcm(ours, frames, quality); });
                              }});
  comparison.sides.push_back({"OpenCV VideoWriter", [&] {
                                return bench::TimedFileRound(opencv, kFrames,
                                                             [&] { return WriteWithOpenCv(opencv, frames); });
                              }, oneCore ? 0.35 : 0.1});
  comparison.sides.push_back({"ffmpeg -c:v mjpeg -q:v 6", [&] {
                                return bench::TimedFileRound(ffmpeg, kFrames, [&] {
                                  return WriteWithFfmpeg(ffmpeg, frames, 6, "", oneCore ? 1 : 0);
                                });
                              }});
  comparison.oneCore = oneCore;
  const int openCvThreads = cv::getNumThreads();
  if (oneCore) cv::setNumThreads(1);
  runner.Run(comparison);
  cv::setNumThreads(openCvThreads);
}

}  // namespace

int main(int argc, char** argv) {
  RoundRunner runner;
  if (!runner.ParseArguments(argc, argv)) return 2;
  AVIFileInit();
  std::printf("MJPEG %dx%d, %d cores allowed, OpenCV on %d threads\n", kWidth, kHeight, AllowedCores(),
              cv::getNumThreads());
  const std::pair<const char*, std::vector<Frame> (*)(int, int, int, bool)> kinds[] = {
      {"camera-like noisy frames", bench::CameraFrames}, {"clean test pattern", bench::PatternFrames}};
  for (const auto& [name, make] : kinds) {
    const Frames frames = MakeFrames(name, make);
    const LONG quality = PrintTable(frames);
    if (quality < 0) {
      std::fprintf(stderr, "cannot match ffmpeg's quality\n");
      return 1;
    }
    Compare(runner, frames, quality, true);
    Compare(runner, frames, quality, false);
  }
  AVIFileExit();
  return runner.Finish();
}
