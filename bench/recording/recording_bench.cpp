// Recording 1080p frames through AviAddFrame, uncompressed and MJPG, against
// the same frames written with plain write() and with OpenCV's VideoWriter,
// in the same run. Sides alternate in rounds with the order rotated; each
// comparison prints the min and median of the per-round time ratios, and
// each side the most threads the process had while it ran. MJPG is compared
// at equal bytes per frame (our quality is set to match OpenCV's output),
// with the PSNR of both, once on one core and once on every allowed core.
#include <tobrix.h>

#include <platform/host.h>

#include <opencv2/videoio.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFps = 25;
constexpr int kFrames = 16, kRounds = 7;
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

int ThreadsNow() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

std::string PathFor(const std::string& name) {
  return (std::filesystem::temp_directory_path() / ("tobrix-recording-bench-" + name + ".avi")).string();
}

// One way of writing the frames into a file; the most threads seen while
// it wrote, and its output.
struct Side {
  using Writer = std::function<bool(const std::string& path, int* threads)>;
  Side(std::string sideName, Writer writer) : name(std::move(sideName)), write(std::move(writer)) {}

  std::string name;
  Writer write;
  std::vector<double> seconds;
  int threads = 0;
  double bytesPerFrame = 0;

  bool RunOnce() {
    const std::string path = PathFor(name);
    int seen = 0;
    const auto start = std::chrono::steady_clock::now();
    const bool ok = write(path, &seen);
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    threads = std::max(threads, seen);
    bytesPerFrame = static_cast<double>(std::filesystem::file_size(path)) / kFrames;
    std::filesystem::remove(path);
    return ok;
  }
};

// Sides in rounds, the starting side moving on by one each round.
bool RunRounds(std::vector<Side*> sides) {
  for (int round = 0; round < kRounds; ++round)
    for (size_t i = 0; i < sides.size(); ++i)
      if (!sides[(round + i) % sides.size()]->RunOnce()) {
        std::printf("%s failed\n", sides[(round + i) % sides.size()]->name.c_str());
        return false;
      }
  return true;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Ours over the peer's time per round: below 1 means ours is faster.
void PrintRatio(const char* what, const Side& ours, const Side& peer, const char* target) {
  std::vector<double> ratios;
  for (size_t i = 0; i < ours.seconds.size(); ++i) ratios.push_back(ours.seconds[i] / peer.seconds[i]);
  std::printf("%-34s %s / %s time: min %.2f median %.2f  (%.1f vs %.1f ms a frame; threads %d vs %d)  %s\n", what,
              ours.name.c_str(), peer.name.c_str(), *std::min_element(ratios.begin(), ratios.end()), Median(ratios),
              1000 * Median(ours.seconds) / kFrames, 1000 * Median(peer.seconds) / kFrames, ours.threads,
              peer.threads, target);
}

const Scene* g_scene = nullptr;
LONG g_quality = 7500;

int ChooseMjpg(HWND, const char*, UINT, const BITMAPINFOHEADER*, const CompressorEntry*, int,
               CompressorChoice* choice, void*) {
  *choice = CompressorChoice{kMJPG, g_quality, 1, 0};
  return 1;
}

// The host's road: create, (choose,) init, one AviAddFrame per frame, close.
bool WriteWithAviAddFrame(int writer, bool mjpg, const std::string& path, int* threads) {
  bool ok = AviCreate(writer, const_cast<char*>(path.c_str()), kWidth, kHeight, kFps) == 1;
  if (ok && mjpg) ok = AviChooseCompressor(writer) == 1;
  ok = ok && AviInit(writer) == 1;
  for (int i = 0; ok && i < kFrames; ++i) {
    ok = AviAddFrame(writer, const_cast<BYTE*>(g_scene->bottomUp[i].data()), kFrameBytes) == 1;
    *threads = std::max(*threads, ThreadsNow());
  }
  AviClose(writer);
  return ok;
}

bool WriteWithPlainWrite(const std::string& path, int* threads) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = fd >= 0;
  for (int i = 0; ok && i < kFrames; ++i) {
    ok = write(fd, g_scene->bottomUp[i].data(), kFrameBytes) == static_cast<ssize_t>(kFrameBytes);
    *threads = std::max(*threads, ThreadsNow());
  }
  if (fd >= 0) close(fd);
  return ok;
}

bool WriteWithOpenCv(int fourcc, const std::string& path, int* threads) {
  cv::VideoWriter writer(path, cv::CAP_FFMPEG, fourcc, kFps, cv::Size(kWidth, kHeight));
  if (!writer.isOpened()) return false;
  for (int i = 0; i < kFrames; ++i) {
    writer.write(cv::Mat(kHeight, kWidth, CV_8UC3, const_cast<BYTE*>(g_scene->topDown[i].data()), kStride));
    *threads = std::max(*threads, ThreadsNow());
  }
  writer.release();
  return true;
}

// PSNR of a file's frames, as the AVIFile frame reader decodes them, against
// the frames that were written.
double PsnrOfFile(const std::string& path) {
  PAVIFILE file = nullptr;
  PAVISTREAM stream = nullptr;
  double squared = 0;
  size_t count = 0;
  if (AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr) == 0 &&
      AVIFileGetStream(file, &stream, streamtypeVIDEO, 0) == 0) {
    PGETFRAME reader = AVIStreamGetFrameOpen(stream, nullptr);
    for (int i = 0; reader && i < kFrames; ++i) {
      auto* packed = static_cast<const BYTE*>(AVIStreamGetFrame(reader, i));
      if (!packed) return 0;
      const BYTE* bits = packed + sizeof(BITMAPINFOHEADER);
      for (size_t b = 0; b < kFrameBytes; ++b) {
        const double d = double(bits[b]) - double(g_scene->bottomUp[i][b]);
        squared += d * d;
      }
      count += kFrameBytes;
    }
    if (reader) AVIStreamGetFrameClose(reader);
  }
  if (stream) AVIStreamRelease(stream);
  if (file) AVIFileRelease(file);
  return count ? 10 * std::log10(255.0 * 255.0 * double(count) / squared) : 0;
}

// Our quality for OpenCV's bytes per frame: output size grows with quality,
// so a bisection over the first frames finds it.
LONG MatchQuality(double bytesPerFrame) {
  LONG low = 0, high = 10000;
  Side probe{"probe", [](const std::string& path, int* threads) { return WriteWithAviAddFrame(0, true, path, threads); }};
  while (high - low > 25) {
    g_quality = (low + high) / 2;
    probe.RunOnce();
    (probe.bytesPerFrame < bytesPerFrame ? low : high) = g_quality;
  }
  return g_quality = (low + high) / 2;
}

void CompareMjpeg(const char* cores) {
  Side ours{"AviAddFrame MJPG",
            [](const std::string& path, int* threads) { return WriteWithAviAddFrame(0, true, path, threads); }};
  Side opencv{"OpenCV MJPG", [](const std::string& path, int* threads) {
                return WriteWithOpenCv(cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), path, threads);
              }};
  opencv.RunOnce();
  opencv.seconds.clear();
  MatchQuality(opencv.bytesPerFrame);
  if (!RunRounds({&ours, &opencv})) return;
  const std::string oursPath = PathFor("psnr-ours"), peerPath = PathFor("psnr-opencv");
  int unused = 0;
  WriteWithAviAddFrame(0, true, oursPath, &unused);
  WriteWithOpenCv(cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), peerPath, &unused);
  std::printf("MJPG on %s: quality %d gives %.0f bytes a frame (PSNR %.2f dB), OpenCV %.0f bytes (PSNR %.2f dB)\n",
              cores, static_cast<int>(g_quality), ours.bytesPerFrame, PsnrOfFile(oursPath), opencv.bytesPerFrame,
              PsnrOfFile(peerPath));
  std::filesystem::remove(oursPath);
  std::filesystem::remove(peerPath);
  const std::string what = std::string("MJPG, ") + cores;
  PrintRatio(what.c_str(), ours, opencv,
             std::string(cores) == "one core" ? "(target: below 1)" : "(target: 0.5 or below)");
}

}  // namespace

int main() {
  const Scene scene;
  g_scene = &scene;
  HostSetCompressorChooser(&ChooseMjpg, nullptr);
  cpu_set_t all;
  sched_getaffinity(0, sizeof(all), &all);
  std::printf("1920x1080, %d frames a file, %d rounds, %d cores allowed\n", kFrames, kRounds, CPU_COUNT(&all));

  Side ours{"AviAddFrame", [](const std::string& path, int* threads) {
              return WriteWithAviAddFrame(1, false, path, threads);
            }};
  Side plain{"write()", WriteWithPlainWrite};
  Side opencv{"OpenCV raw", [](const std::string& path, int* threads) { return WriteWithOpenCv(0, path, threads); }};
  if (RunRounds({&ours, &plain, &opencv})) {
    PrintRatio("uncompressed", ours, plain, "(target: 1.1 or below)");
    PrintRatio("uncompressed", ours, opencv, "");
  }

  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  sched_setaffinity(0, sizeof(one), &one);
  CompareMjpeg("one core");
  sched_setaffinity(0, sizeof(all), &all);
  CompareMjpeg("all cores");
  HostSetCompressorChooser(nullptr, nullptr);
  return 0;
}
