// MJPEG compression of 1080p frames into an AVI file: the VCM's sequential
// compression with the AVIFile writer against OpenCV's VideoWriter with the
// MJPG FOURCC, on the same frames in the same rounds, one whole file a round
// on each side (target: ours / OpenCV at most 1). The work is made alike
// before the rounds: our compressor's quality is chosen so that our file
// comes as close as it can to the size of OpenCV's; both sides report the
// bytes per frame of what they wrote.
#include <platform/avifile.h>
#include <platform/com_ptr.h>
#include <platform/vcm.h>
#include <platform/win32.h>

#include "support/compressor_record.h"
#include "support/round_runner.h"

#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cmath>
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

std::string OutputPath(const char* name) {
  return (std::filesystem::temp_directory_path() / (std::string("tobrix-bench-") + name + ".avi")).string();
}

// What the library's AVI writer does per file: stream, format, sequence,
// one compressed frame per AVIStreamWrite, end.
bool WriteWithVcm(const std::string& path, const Frames& frames, LONG quality) {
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
    LONG size = 999999;
    void* data = ICSeqCompressFrame(&cv, 0, const_cast<BYTE*>(frames.bottomUp[i].data()), &key, &size);
    ok = data && AVIStreamWrite(stream.get(), i, 1, data, size, key ? AVIIF_KEYFRAME : 0, nullptr, nullptr) == 0;
  }
  ICSeqCompressFrameEnd(&cv);
  ICCompressorFree(&cv);
  return ok;
}

bool WriteWithOpenCv(const std::string& path, const std::vector<cv::Mat>& mats) {
  cv::VideoWriter writer(path, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), kFps, cv::Size(kWidth, kHeight));
  if (!writer.isOpened()) return false;
  for (const cv::Mat& mat : mats) writer.write(mat);
  writer.release();
  return true;
}

// Times writing one file, then removes it; its bytes per frame go to `size`.
template <class Write>
Measure WriteRound(const std::string& path, Write write) {
  const double start = WallSeconds();
  const bool ok = write();
  const double seconds = WallSeconds() - start;
  std::error_code error;
  const auto bytes = std::filesystem::file_size(path, error);
  std::filesystem::remove(path, error);
  if (!ok || error) return Failed("cannot write " + path);
  Measure measure{seconds, kFrames};
  measure.figures = {{"file_bytes_per_frame", static_cast<double>(bytes) / kFrames}};
  return measure;
}

double BytesPerFrame(const Measure& measure) {
  return measure.failure.empty() ? measure.figures.front().second : 0;
}

// The quality at which our file's size comes closest to `target` bytes per
// frame; sizes grow with quality.
LONG QualityForSize(const std::string& path, const Frames& frames, double target) {
  LONG low = 0, high = ICQUALITY_HIGH;
  while (high - low > 1) {
    const LONG middle = (low + high) / 2;
    const double size = BytesPerFrame(WriteRound(path, [&] { return WriteWithVcm(path, frames, middle); }));
    (size < target ? low : high) = middle;
  }
  auto distance = [&](LONG quality) {
    return std::abs(BytesPerFrame(WriteRound(path, [&] { return WriteWithVcm(path, frames, quality); })) - target);
  };
  return distance(low) <= distance(high) ? low : high;
}

}  // namespace

int main(int argc, char** argv) {
  RoundRunner runner;
  if (!runner.ParseArguments(argc, argv)) return 2;
  AVIFileInit();
  const Frames frames;
  std::vector<cv::Mat> mats;
  for (const std::vector<BYTE>& frame : frames.topDown)
    mats.emplace_back(kHeight, kWidth, CV_8UC3, const_cast<BYTE*>(frame.data()), kStride);
  const std::string ours = OutputPath("vcm"), peer = OutputPath("opencv");

  const double peerSize = BytesPerFrame(WriteRound(peer, [&] { return WriteWithOpenCv(peer, mats); }));
  if (peerSize <= 0) {
    std::fprintf(stderr, "OpenCV cannot write MJPG\n");
    return 1;
  }
  const LONG quality = QualityForSize(ours, frames, peerSize);
  const std::string title =
      "MJPEG 1920x1080 into AVI, 32 frames a file, our quality " + std::to_string(quality) + " for OpenCV's size";
  Comparison comparison{title, "frame"};
  comparison.sides.push_back({"VCM + AVIStreamWrite", [&] {
                                return WriteRound(ours, [&] { return WriteWithVcm(ours, frames, quality); });
                              }});
  comparison.sides.push_back({"OpenCV VideoWriter", [&] {
                                return WriteRound(peer, [&] { return WriteWithOpenCv(peer, mats); });
                              }, 1.0});
  runner.Run(comparison);
  AVIFileExit();
  return runner.Finish();
}
