// Motion JPEG recording of 1080p camera-like frames: ICSeqCompressFrame with
// the AVIFile writer against OpenCV's VideoWriter with the MJPG FOURCC, at
// equal bytes per frame, in alternating rounds, on one core and on all the
// process may use. Both files are read back through AVIStreamGetFrame for
// their PSNR against the frames.
#include "support/alternating_rounds.h"
#include "support/camera_frames.h"

#include <platform/avifile.h>
#include <platform/vcm.h>
#include <platform/win32.h>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrames = 16;
constexpr int kFps = 25;
constexpr int kRounds = 7;
// A row is 1920 * 3 = 5760 bytes, already a multiple of four, so the DIB needs no padding at its
// row ends and one stride serves the format header, the cv::Mat and the PSNR loop.
constexpr size_t kStride = kWidth * 3;
constexpr DWORD kMJPG = mmioFOURCC('M', 'J', 'P', 'G');
constexpr double kOneCoreTarget = 0.35;

using Frame = std::vector<uint8_t>;

std::string OutputPath(const char* name) {
  return (std::filesystem::temp_directory_path() / (std::string("tobrix-mjpeg-rounds-") + name + ".avi")).string();
}

double BytesPerFrame(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : static_cast<double>(size) / kFrames;
}

// What the library's recorder does per file: stream, format, sequence, one
// compressed frame per AVIStreamWrite. *threads: the process's threads while
// compressing.
bool WriteWithVcm(const std::string& path, const std::vector<Frame>& bottomUp, LONG quality, int* threads) {
  BITMAPINFO in{};
  in.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), kWidth, kHeight, 1, 24, BI_RGB,
                                  static_cast<DWORD>(kStride * kHeight), 0, 0, 0, 0};
  COMPVARS cv{};
  cv.cbSize = sizeof(COMPVARS);
  cv.dwFlags = ICMF_COMPVARS_VALID;
  cv.hic = ICOpen(ICTYPE_VIDEO, kMJPG, ICMODE_COMPRESS);
  cv.fccType = ICTYPE_VIDEO;
  cv.fccHandler = kMJPG;
  cv.lQ = quality;
  cv.lKey = 1;
  PAVIFILE file = nullptr;
  PAVISTREAM stream = nullptr;
  std::filesystem::remove(path);
  // From here each step runs only if those before it succeeded, and a failure falls through to the
  // releases at the end instead of returning early.
  bool ok = cv.hic && AVIFileOpenA(&file, path.c_str(), OF_CREATE | OF_WRITE, nullptr) == 0;
  AVISTREAMINFOA info{};
  info.fccType = streamtypeVIDEO;
  info.fccHandler = kMJPG;
  info.dwScale = 1;
  info.dwRate = kFps;
  SetRect(&info.rcFrame, 0, 0, kWidth, kHeight);
  ok = ok && AVIFileCreateStreamA(file, &stream, &info) == 0;
  BITMAPINFO out{};
  // The stream must have its format before the first frame is written, and the compressor is the
  // one to supply it.
  ok = ok && ICSendMessage(cv.hic, ICM_COMPRESS_GET_FORMAT, reinterpret_cast<DWORD_PTR>(&in),
                           reinterpret_cast<DWORD_PTR>(&out)) == ICERR_OK;
  ok = ok && AVIStreamSetFormat(stream, 0, &out, sizeof(out)) == 0;
  ok = ok && ICSeqCompressFrameStart(&cv, &in);
  for (int i = 0; ok && i < kFrames; ++i) {
    BOOL key = FALSE;
    LONG size = 0;
    void* data = ICSeqCompressFrame(&cv, 0, const_cast<uint8_t*>(bottomUp[i].data()), &key, &size);
    ok = data && AVIStreamWrite(stream, i, 1, data, size, key ? AVIIF_KEYFRAME : 0, nullptr, nullptr) == 0;
  }
  *threads = bench::ProcessThreads();
  ICSeqCompressFrameEnd(&cv);
  ICCompressorFree(&cv);
  // The stream goes before its file, and the size on disk is final only after the file's release,
  // so callers measure it once this returns.
  if (stream) AVIStreamRelease(stream);
  if (file) AVIFileRelease(file);
  return ok;
}

bool WriteWithOpenCv(const std::string& path, const std::vector<cv::Mat>& topDown, int* threads,
                     std::string* backend = nullptr) {
  // The destructor finishes the file on return, so that work falls inside the call the rounds
  // make.
  cv::VideoWriter writer(path, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), kFps, cv::Size(kWidth, kHeight));
  if (!writer.isOpened()) return false;
  for (const cv::Mat& mat : topDown) writer.write(mat);
  *threads = bench::ProcessThreads();
  if (backend) *backend = writer.getBackendName();
  return true;
}

// Mean PSNR of a file's frames, read through AVIStreamGetFrame, against the
// bottom-up frames.
double FilePsnr(const std::string& path, const std::vector<Frame>& bottomUp) {
  PAVIFILE file = nullptr;
  PAVISTREAM stream = nullptr;
  double sum = 0;
  int count = 0;
  if (AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr) == 0 &&
      AVIFileGetStream(file, &stream, streamtypeVIDEO, 0) == 0) {
    PGETFRAME frames = AVIStreamGetFrameOpen(stream, nullptr);
    for (int i = 0; frames && i < kFrames && i < AVIStreamLength(stream); ++i) {
      auto* header = static_cast<const BITMAPINFOHEADER*>(AVIStreamGetFrame(frames, i));
      if (!header) break;
      // 24-bit pixels have no colour table, so the picture starts right after the header; its rows
      // are compared in place with bottomUp and must run in the same order.
      const uint8_t* bits = reinterpret_cast<const uint8_t*>(header) + header->biSize;
      double squares = 0;
      for (size_t k = 0; k < kStride * kHeight; ++k) squares += std::pow(double(bits[k]) - bottomUp[i][k], 2);
      // squares / 6220800 is the mean squared error: with every byte off by 5 it is 25, and 10 *
      // log10(65025 / 25) gives 34.15 dB. The floor of 1 keeps an identical frame finite, at about
      // 116 dB.
      sum += 10 * std::log10(255.0 * 255.0 * kStride * kHeight / std::max(squares, 1.0));
      ++count;
    }
    if (frames) AVIStreamGetFrameClose(frames);
  }
  if (stream) AVIStreamRelease(stream);
  if (file) AVIFileRelease(file);
  // Decibels are averaged, not errors, and a file with fewer readable frames gives 0 rather than a
  // mean over part of them.
  return count == kFrames ? sum / count : 0;
}

// Our quality whose files come closest to the peer's bytes per frame: JPEG
// qualities are whole hundredths of ours.
LONG MatchingQuality(const std::vector<Frame>& bottomUp, double peerBytes) {
  const std::string path = OutputPath("calibration");
  LONG low = 100, high = 10000;
  int threads = 0;
  while (high - low > 100) {
    // Both bounds stay multiples of 100, and so does the middle: 100 and 10000 give 10100 / 200 =
    // 50, hence 5000, then 2500 or 7500. The search relies on file size growing with quality and
    // ends when the bounds are neighbours.
    const LONG middle = (low + high) / 200 * 100;
    if (!WriteWithVcm(path, bottomUp, middle, &threads)) return -1;
    (BytesPerFrame(path) < peerBytes ? low : high) = middle;
  }
  // Either bound may still be an untried starting value, and the file holds whichever quality was
  // tried last, so both are written again for their sizes.
  WriteWithVcm(path, bottomUp, low, &threads);
  const double lowBytes = BytesPerFrame(path);
  WriteWithVcm(path, bottomUp, high, &threads);
  const double highBytes = BytesPerFrame(path);
  std::filesystem::remove(path);
  // With the peer at 100000 bytes, low at 98000 and high at 101000, 2000 <= 1000 fails and high
  // wins; a tie goes to low.
  return peerBytes - lowBytes <= highBytes - peerBytes ? low : high;
}

bool Compare(const char* what, const std::vector<Frame>& bottomUp, const std::vector<cv::Mat>& topDown, LONG quality,
             double target) {
  const std::string ours = OutputPath("vcm"), peer = OutputPath("opencv");
  int ourThreads = 0, peerThreads = 0;
  bench::Ratios ratios;
  if (!bench::AlternateRounds(
          kRounds, [&] { return WriteWithVcm(ours, bottomUp, quality, &ourThreads); },
          [&] { return WriteWithOpenCv(peer, topDown, &peerThreads); }, &ratios))
    return false;
  bench::PrintRatios(what, ratios, ourThreads, peerThreads, target);
  // Each round writes the same two paths, so these figures come from the last round's recordings,
  // read after the rounds are over.
  std::printf("  bytes per frame ours %.0f peer %.0f, PSNR ours %.2f dB peer %.2f dB (our quality %d)\n",
              BytesPerFrame(ours), BytesPerFrame(peer), FilePsnr(ours, bottomUp), FilePsnr(peer, bottomUp),
              static_cast<int>(quality));
  std::filesystem::remove(ours);
  std::filesystem::remove(peer);
  return true;
}

}  // namespace

int main() {
  AVIFileInit();
  const std::vector<Frame> bottomUp = bench::CameraFrames(kWidth, kHeight, kFrames, true);
  const std::vector<Frame> topDownFrames = bench::CameraFrames(kWidth, kHeight, kFrames, false);
  std::vector<cv::Mat> topDown;
  // Each Mat only borrows its pixels, so topDownFrames must stay alive and untouched for as long
  // as topDown is used.
  for (const Frame& frame : topDownFrames)
    topDown.emplace_back(kHeight, kWidth, CV_8UC3, const_cast<uint8_t*>(frame.data()), kStride);

  const std::string probe = OutputPath("probe");
  int threads = 0;
  std::string backend;
  if (!WriteWithOpenCv(probe, topDown, &threads, &backend)) {
    std::printf("OpenCV cannot write MJPG AVI files\n");
    return 1;
  }
  std::printf("MJPEG %dx%d, %d frames a file, %d rounds; OpenCV backend %s; %d cores allowed\n", kWidth, kHeight,
              kFrames, kRounds, backend.c_str(), bench::AllowedCores());
  const LONG quality = MatchingQuality(bottomUp, BytesPerFrame(probe));
  std::filesystem::remove(probe);
  if (quality < 0) return 1;

  // This run has to come first: the OpenCV thread limit set for the one-core run is not lifted
  // again.
  bool ok = Compare("compress into AVI, all cores", bottomUp, topDown, quality, 1.0);
  {
    bench::OneCore pinned;
    cv::setNumThreads(1);
    // Compare returns true once its rounds have run, whatever the ratios, so a missed target does
    // not change the exit code.
    ok = pinned.ok() && ok && Compare("compress into AVI, one core", bottomUp, topDown, quality, kOneCoreTarget);
  }
  AVIFileExit();
  return ok ? 0 : 1;
}
