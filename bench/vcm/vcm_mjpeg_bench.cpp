// Motion JPEG recording of 1080p camera-like frames: the VCM's sequential
// compression with the AVIFile writer against OpenCV's VideoWriter with the
// MJPG FOURCC, one whole file a round on each side, on all the cores the
// process may use (target: ours / OpenCV at most 1) and on one core (at most
// 0.35). The work is made alike before the rounds: our quality is chosen so
// that our file comes closest to the size of OpenCV's; both files are read
// back through AVIStreamGetFrame for their PSNR against the frames, and every
// round reports the bytes per frame it wrote.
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
#include <opencv2/videoio.hpp>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrames = 32;
constexpr int kFps = 25;
constexpr size_t kStride = kWidth * 3;  // 5760, already a multiple of 4
constexpr DWORD kMJPG = mmioFOURCC('M', 'J', 'P', 'G');

using Frame = std::vector<uint8_t>;

std::string OutputPath(const char* name) {
  return (std::filesystem::temp_directory_path() / (std::string("tobrix-vcm-mjpeg-") + name + ".avi")).string();
}

double BytesPerFrame(const std::string& path) {
  return bench::FileBytesPerFrame(path, kFrames);
}

// What the library's recorder does per file: stream, format, sequence, one
// compressed frame per AVIStreamWrite, end.
bool WriteWithVcm(const std::string& path, const std::vector<Frame>& bottomUp, LONG quality) {
  BITMAPINFO in{};
  in.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), kWidth, kHeight, 1, 24, BI_RGB,
                                  static_cast<DWORD>(kStride * kHeight), 0, 0, 0, 0};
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
    void* data = ICSeqCompressFrame(&cv, 0, const_cast<uint8_t*>(bottomUp[i].data()), &key, &size);
    ok = data && AVIStreamWrite(stream.get(), i, 1, data, size, key ? AVIIF_KEYFRAME : 0, nullptr, nullptr) == 0;
  }
  ICSeqCompressFrameEnd(&cv);
  ICCompressorFree(&cv);
  return ok;
}

bool WriteWithOpenCv(const std::string& path, const std::vector<cv::Mat>& topDown) {
  cv::VideoWriter writer(path, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), kFps, cv::Size(kWidth, kHeight));
  if (!writer.isOpened()) return false;
  for (const cv::Mat& mat : topDown) writer.write(mat);
  writer.release();
  return true;
}

// Our quality whose files come closest to `target` bytes per frame; sizes
// grow with quality, and JPEG qualities are whole hundredths of ours.
LONG MatchingQuality(const std::string& path, const std::vector<Frame>& bottomUp, double target) {
  auto bytesAt = [&](LONG quality) { return WriteWithVcm(path, bottomUp, quality) ? BytesPerFrame(path) : -1; };
  LONG low = 100, high = ICQUALITY_HIGH;
  while (high - low > 100) {
    const LONG middle = (low + high) / 200 * 100;
    const double bytes = bytesAt(middle);
    if (bytes < 0) return -1;
    (bytes < target ? low : high) = middle;
  }
  const double lowBytes = bytesAt(low), highBytes = bytesAt(high);
  return target - lowBytes <= highBytes - target ? low : high;
}

}  // namespace

int main(int argc, char** argv) {
  RoundRunner runner;
  if (!runner.ParseArguments(argc, argv)) return 2;
  AVIFileInit();
  const std::vector<Frame> bottomUp = bench::CameraFrames(kWidth, kHeight, kFrames, true);
  const std::vector<Frame> topDownFrames = bench::CameraFrames(kWidth, kHeight, kFrames, false);
  std::vector<cv::Mat> topDown;
  for (const Frame& frame : topDownFrames)
    topDown.emplace_back(kHeight, kWidth, CV_8UC3, const_cast<uint8_t*>(frame.data()), kStride);
  const std::string ours = OutputPath("vcm"), peer = OutputPath("opencv");

  if (!WriteWithOpenCv(peer, topDown)) {
    std::fprintf(stderr, "OpenCV cannot write MJPG AVI files\n");
    return 1;
  }
  const double peerBytes = BytesPerFrame(peer);
  const LONG quality = MatchingQuality(ours, bottomUp, peerBytes);
  if (quality < 0 || !WriteWithVcm(ours, bottomUp, quality)) {
    std::fprintf(stderr, "the VCM cannot write MJPG AVI files\n");
    return 1;
  }
  std::printf("MJPEG %dx%d, %d frames a file, %d cores allowed; our quality %d for OpenCV's size\n", kWidth, kHeight,
              kFrames, AllowedCores(), static_cast<int>(quality));
  std::printf("  bytes per frame ours %.0f peer %.0f, PSNR ours %.2f dB peer %.2f dB\n", BytesPerFrame(ours), peerBytes,
              bench::FilePsnr(ours, bottomUp), bench::FilePsnr(peer, bottomUp));
  std::error_code ignored;
  std::filesystem::remove(ours, ignored);
  std::filesystem::remove(peer, ignored);

  auto compare = [&](const char* cores, double limit, bool oneCore) {
    Comparison comparison{std::string("MJPEG 1920x1080 into AVI, 32 frames a file, ") + cores, "frame"};
    comparison.sides.push_back({"ICSeqCompressFrame + AVIStreamWrite", [&] {
                                  return bench::TimedFileRound(ours, kFrames,
                                                               [&] { return WriteWithVcm(ours, bottomUp, quality); });
                                }});
    comparison.sides.push_back({"OpenCV VideoWriter", [&] {
                                  return bench::TimedFileRound(peer, kFrames,
                                                               [&] { return WriteWithOpenCv(peer, topDown); });
                                }, limit});
    comparison.oneCore = oneCore;
    runner.Run(comparison);
  };
  compare("all cores", 1.0, false);
  const int openCvThreads = cv::getNumThreads();
  cv::setNumThreads(1);
  compare("one core", 0.35, true);
  cv::setNumThreads(openCvThreads);
  AVIFileExit();
  return runner.Finish();
}
