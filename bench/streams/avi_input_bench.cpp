// AVI-file streams read through the library, InitVideo2 to the stop, with
// GetImage taking every frame as a 24-bit picture, against OpenCV's
// VideoCapture reading the same file, open to release, in the same rounds.
// Four 1920x1080 files: MJPEG, uncompressed 24-bit as the library records it
// (bottom-up) and as FFmpeg writes it (top-down), and H.264 (B-frames, a key
// frame every 50), each on one core (OpenCV told one thread) and on all the
// cores the process may use. Target: ahead of OpenCV on every file.
#include "support/one_core.h"
#include "support/opencv_read.h"
#include "support/round_runner.h"

#include <avi_fixtures.h>
#include <tobrix.h>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

extern "C" {
#include <libavutil/log.h>
}

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

struct BenchFile {
  const char* name;
  const char* encoder;  // libavcodec encoder name; null: our own writer's bottom-up 24-bit frames
  int frames;
  int gop;
  int bFrames;
  std::string path;
};

bool StopAndWait() {
  int done = 0;
  StopVideo(&done);
  for (int waited = 0; std::atomic_ref<int>(done).load() != 1; ++waited) {
    if (waited > 10000) return false;
    Sleep(1);
  }
  return true;
}

Measure ReadWithGetImage(const BenchFile& file) {
  const double start = WallSeconds();
  if (!InitVideo2(0, file.path.c_str(), 0) || !PlayVideo()) return Failed("cannot play " + file.path);
  bool ok = true;
  for (int i = 0; ok && i < file.frames; ++i) {
    const FrameData* frame = GetImage(0, 0);
    ok = frame && frame->frameNumber == i + 1;
    if (ok) benchmark::DoNotOptimize(frame->pImage[0]);
  }
  if (!StopAndWait()) return Failed("the stop did not end");
  if (!ok) return Failed("GetImage did not give every frame of " + file.path);
  return Measure{WallSeconds() - start, static_cast<double>(file.frames)};
}

}  // namespace

int main(int argc, char** argv) {
  RoundRunner runner;
  if (!runner.ParseArguments(argc, argv)) return 2;
  std::string dir = (std::filesystem::temp_directory_path() / "tobrix-avi-input-bench-XXXXXX").string();
  if (!mkdtemp(dir.data())) return 1;
  av_log_set_level(AV_LOG_ERROR);  // the encoders' statistics
  BenchFile files[] = {{"MJPEG", "mjpeg", 100, 12, 0, dir + "/mjpeg.avi"},
                       {"uncompressed bottom-up RGB24", nullptr, 48, 1, 0, dir + "/rgb24.avi"},
                       {"uncompressed top-down RGB24 (FFmpeg's rawvideo)", "rawvideo", 48, 1, 0, dir + "/raw.avi"},
                       {"H.264", "libx264", 100, 50, 2, dir + "/h264.avi"}};
  try {
    for (const BenchFile& file : files) {
      if (file.encoder) {
        avitest::WriteWithFfmpeg(file.path, file.encoder, kWidth, kHeight, file.frames, false, file.gop,
                                 file.bFrames);
        continue;
      }
      avitest::Recording recording(file.path, kWidth, kHeight);
      for (int i = 0; i < file.frames; ++i)
        if (FAILED(recording.Write(i))) throw std::runtime_error("cannot write " + file.path);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "cannot make the files to read: %s\n", error.what());
    return 1;
  }
  if (!InitTOBRIX(nullptr, nullptr)) return 1;

  const int openCvThreads = cv::getNumThreads();
  for (bool oneCore : {true, false}) {
    const int cores = oneCore ? 1 : AllowedCores();
    std::printf("%s: ours decodes with the frame reader on up to %d core(s); OpenCV %d thread(s) of its own, "
                "its FFmpeg capture sized by %d CPUs\n",
                oneCore ? "one core" : "all cores", cores, oneCore ? 1 : openCvThreads, cv::getNumberOfCPUs());
    cv::setNumThreads(oneCore ? 1 : openCvThreads);
    for (const BenchFile& file : files) {
      Comparison read{std::string("GetImage over a 1920x1080 ") + file.name + " AVI, " + std::to_string(file.frames) +
                          " frames, " + (oneCore ? "one core" : "all cores") + ", wall time",
                      "frame"};
      read.oneCore = oneCore;
      read.sides.push_back({"InitVideo2/PlayVideo/GetImage", [&] { return ReadWithGetImage(file); }});
      read.sides.push_back({"OpenCV VideoCapture", [&] { return bench::ReadWithOpenCv(file.path, file.frames); }, 1.0});
      runner.Run(read);
    }
  }
  cv::setNumThreads(openCvThreads);

  CloseTOBRIX();
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return runner.Finish();
}
