// Recording 1080p frames through AviAddFrame, uncompressed and MJPG, against
// the same frames written with plain write() and with OpenCV's VideoWriter,
// one file a round on each side, on the rounds runner. MJPG is compared at
// equal bytes per frame (our quality is set to match OpenCV's output), with
// the PSNR of both, once on one core and once on every allowed core.
#include <tobrix.h>

#include <platform/host.h>

#include "support/one_core.h"
#include "support/recorded_file.h"
#include "support/round_runner.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFps = 25;
constexpr int kFrames = 16;
constexpr size_t kStride = kWidth * 3;
constexpr size_t kFrameBytes = kStride * kHeight;
constexpr DWORD kMJPG = mmioFOURCC('M', 'J', 'P', 'G');

// A scene a camera might see: soft lighting, edges that move, sensor noise.
struct Scene {
  std::vector<std::vector<BYTE>> bottomUp, topDown;

  Scene() {
    uint32_t noise = 12345;
    for (int f = 0; f < kFrames; ++f) {
      std::vector<BYTE> top(kFrameBytes);
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
          noise = noise * 1664525u + 1013904223u;
          const double light = 0.5 + 0.5 * std::cos((x - 960.0) / 700.0) * std::cos((y - 540.0) / 500.0);
          const bool stripe = ((x + 6 * f) / 48 + y / 64) % 2 == 0;
          const int grain = static_cast<int>(noise >> 29) - 4;
          BYTE* p = top.data() + kStride * y + 3 * x;
          p[0] = static_cast<BYTE>(std::clamp(static_cast<int>(200 * light) + grain, 0, 255));
          p[1] = static_cast<BYTE>(std::clamp(static_cast<int>((stripe ? 180 : 60) * light) + grain, 0, 255));
          p[2] = static_cast<BYTE>(std::clamp(static_cast<int>(255 * light * y / kHeight) + grain, 0, 255));
        }
      std::vector<BYTE> bottom(kFrameBytes);
      for (int y = 0; y < kHeight; ++y)
        std::copy_n(top.data() + kStride * y, kStride, bottom.data() + kStride * (kHeight - 1 - y));
      topDown.push_back(std::move(top));
      bottomUp.push_back(std::move(bottom));
    }
  }
};

std::string PathFor(const std::string& name) {
  return (std::filesystem::temp_directory_path() / ("tobrix-recording-bench-" + name + ".avi")).string();
}

const Scene* g_scene = nullptr;
LONG g_quality = 7500;

int ChooseMjpg(HWND, const char*, UINT, const BITMAPINFOHEADER*, const CompressorEntry*, int,
               CompressorChoice* choice, void*) {
  *choice = CompressorChoice{kMJPG, g_quality, 1, 0};
  return 1;
}

// The host's road: create, (choose,) init, one AviAddFrame per frame, close.
bool WriteWithAviAddFrame(int writer, bool mjpg, const std::string& path) {
  bool ok = AviCreate(writer, const_cast<char*>(path.c_str()), kWidth, kHeight, kFps) == 1;
  if (ok && mjpg) ok = AviChooseCompressor(writer) == 1;
  ok = ok && AviInit(writer) == 1;
  for (int i = 0; ok && i < kFrames; ++i)
    ok = AviAddFrame(writer, const_cast<BYTE*>(g_scene->bottomUp[i].data()), kFrameBytes) == 1;
  AviClose(writer);
  return ok;
}

bool WriteWithPlainWrite(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = fd >= 0;
  for (int i = 0; ok && i < kFrames; ++i)
    ok = write(fd, g_scene->bottomUp[i].data(), kFrameBytes) == static_cast<ssize_t>(kFrameBytes);
  if (fd >= 0) close(fd);
  return ok;
}

bool WriteWithOpenCv(int fourcc, const std::string& path) {
  cv::VideoWriter writer(path, cv::CAP_FFMPEG, fourcc, kFps, cv::Size(kWidth, kHeight));
  if (!writer.isOpened()) return false;
  for (int i = 0; i < kFrames; ++i)
    writer.write(cv::Mat(kHeight, kWidth, CV_8UC3, const_cast<BYTE*>(g_scene->topDown[i].data()), kStride));
  writer.release();
  return true;
}

const int kOpenCvMjpg = cv::VideoWriter::fourcc('M', 'J', 'P', 'G');

// The bytes per frame of one file written, the file removed.
double BytesWritten(const std::string& path, bool ok) {
  const double bytes = ok ? bench::FileBytesPerFrame(path, kFrames) : 0;
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  return bytes;
}

// Our quality for OpenCV's bytes per frame: output size grows with quality,
// so a bisection over whole files finds it.
void MatchQuality(double bytesPerFrame) {
  const std::string path = PathFor("probe");
  LONG low = 0, high = 10000;
  while (high - low > 25) {
    g_quality = (low + high) / 2;
    (BytesWritten(path, WriteWithAviAddFrame(0, true, path)) < bytesPerFrame ? low : high) = g_quality;
  }
  g_quality = (low + high) / 2;
}

// MJPG at equal bytes per frame. The quality is matched and the PSNR taken
// under the same pinning as the rounds: the encoders' threads, and so their
// output, depend on the cores they may use.
void CompareMjpeg(RoundRunner& runner, bool oneCore) {
  std::optional<OneCore> pinned;
  if (oneCore) pinned.emplace();
  const int openCvThreads = cv::getNumThreads();
  if (oneCore) cv::setNumThreads(1);
  const std::string ours = PathFor("mjpg-ours"), peer = PathFor("mjpg-opencv");
  const double peerBytes = BytesWritten(peer, WriteWithOpenCv(kOpenCvMjpg, peer));
  MatchQuality(peerBytes);
  const bool written = WriteWithAviAddFrame(0, true, ours) && WriteWithOpenCv(kOpenCvMjpg, peer);
  std::printf("\nMJPG on %s: our quality %d gives %.0f bytes a frame (PSNR %.2f dB), "
              "OpenCV %.0f bytes (PSNR %.2f dB)\n",
              oneCore ? "one core" : "all cores", static_cast<int>(g_quality), bench::FileBytesPerFrame(ours, kFrames),
              written ? bench::FilePsnr(ours, g_scene->bottomUp) : 0, peerBytes,
              written ? bench::FilePsnr(peer, g_scene->bottomUp) : 0);
  std::error_code ignored;
  std::filesystem::remove(ours, ignored);
  std::filesystem::remove(peer, ignored);

  Comparison comparison{std::string("MJPG 1920x1080 through AviAddFrame, ") + std::to_string(kFrames) +
                            " frames a file, " + (oneCore ? "one core" : "all cores"),
                        "frame"};
  comparison.oneCore = oneCore;
  comparison.sides.push_back({"AviAddFrame MJPG", [&] {
                                return bench::TimedFileRound(ours, kFrames,
                                                             [&] { return WriteWithAviAddFrame(0, true, ours); });
                              }});
  comparison.sides.push_back({"OpenCV VideoWriter MJPG", [&] {
                                return bench::TimedFileRound(peer, kFrames,
                                                             [&] { return WriteWithOpenCv(kOpenCvMjpg, peer); });
                              }, oneCore ? 1.0 : 0.5});
  runner.Run(comparison);
  cv::setNumThreads(openCvThreads);
}

}  // namespace

int main(int argc, char** argv) {
  RoundRunner runner;
  if (!runner.ParseArguments(argc, argv)) return 2;
  const Scene scene;
  g_scene = &scene;
  HostSetCompressorChooser(&ChooseMjpg, nullptr);
  std::printf("1920x1080, %d frames a file, %d cores allowed\n", kFrames, AllowedCores());

  const std::string ours = PathFor("ours"), plain = PathFor("write"), opencv = PathFor("opencv");
  Comparison uncompressed{"uncompressed 1920x1080 through AviAddFrame, " + std::to_string(kFrames) + " frames a file",
                          "frame"};
  uncompressed.sides.push_back({"AviAddFrame", [&] {
                                  return bench::TimedFileRound(ours, kFrames,
                                                               [&] { return WriteWithAviAddFrame(1, false, ours); });
                                }});
  uncompressed.sides.push_back({"write()", [&] {
                                  return bench::TimedFileRound(plain, kFrames,
                                                               [&] { return WriteWithPlainWrite(plain); });
                                }, 1.1});
  uncompressed.sides.push_back({"OpenCV VideoWriter raw", [&] {
                                  return bench::TimedFileRound(opencv, kFrames,
                                                               [&] { return WriteWithOpenCv(0, opencv); });
                                }});
  runner.Run(uncompressed);

  CompareMjpeg(runner, true);
  CompareMjpeg(runner, false);
  HostSetCompressorChooser(nullptr, nullptr);
  return runner.Finish();
}
