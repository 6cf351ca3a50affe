// Decoding every frame of a 1080p Motion JPEG AVI file on one core:
// AVIStreamGetFrame against OpenCV's VideoCapture, in alternating rounds.
// The file comes from OpenCV's VideoWriter with the MJPG FOURCC.
#include "support/alternating_rounds.h"
#include "support/camera_frames.h"

#include <platform/avifile.h>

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
constexpr int kRounds = 7;
constexpr double kTarget = 0.8;

// Succeeds only if exactly kFrames frames decode. A failed open or stream lookup leaves read at 0,
// so the result is false, and *threads is written only once a frame reader exists.
bool ReadWithFrameReader(const std::string& path, int* threads) {
  PAVIFILE file = nullptr;
  PAVISTREAM stream = nullptr;
  int read = 0;
  if (AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr) == 0 &&
      AVIFileGetStream(file, &stream, streamtypeVIDEO, 0) == 0) {
    if (PGETFRAME frames = AVIStreamGetFrameOpen(stream, nullptr)) {
      // Decoding stops at the stream's end or at the first null frame, so a frame that cannot be
      // decoded leaves read short of 32.
      for (; read < AVIStreamLength(stream) && AVIStreamGetFrame(frames, read); ++read) {
      }
      *threads = bench::ProcessThreads();
      // The thread count is taken before this close, so threads the open decoder keeps are still
      // in it.
      AVIStreamGetFrameClose(frames);
    }
  }
  // Both pointers start as null, so a failure halfway releases just what was obtained, the stream
  // before its file.
  if (stream) AVIStreamRelease(stream);
  if (file) AVIFileRelease(file);
  return read == kFrames;
}

bool ReadWithOpenCv(const std::string& path, int* threads) {
  cv::VideoCapture capture(path);
  cv::Mat frame;
  int read = 0;
  while (capture.read(frame) && frame.cols == kWidth && frame.rows == kHeight) ++read;
  *threads = bench::ProcessThreads();
  return read == kFrames;
}

}  // namespace

int main() {
  const std::string path = (std::filesystem::temp_directory_path() / "tobrix-mjpeg-decode-rounds.avi").string();
  {
    // The inner scope destroys the writer, which finishes the AVI file, before its size is taken
    // and either reader opens it.
    const std::vector<std::vector<uint8_t>> frames = bench::CameraFrames(kWidth, kHeight, kFrames, false);
    cv::VideoWriter writer(path, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25, cv::Size(kWidth, kHeight));
    if (!writer.isOpened()) {
      std::printf("OpenCV cannot write MJPG AVI files\n");
      return 1;
    }
    for (const auto& frame : frames)
      writer.write(cv::Mat(kHeight, kWidth, CV_8UC3, const_cast<uint8_t*>(frame.data()), kWidth * 3));
  }
  std::error_code error;
  std::printf("MJPEG %dx%d, %d frames, %.0f bytes per frame, %d rounds\n", kWidth, kHeight, kFrames,
              static_cast<double>(std::filesystem::file_size(path, error)) / kFrames, kRounds);

  AVIFileInit();
  bool ok = false;
  {
    bench::OneCore pinned;
    cv::setNumThreads(1);
    int ourThreads = 0, peerThreads = 0;
    bench::Ratios ratios;
    // If pinning to one core fails, no round runs, no ratios are printed and the exit code is 1.
    ok = pinned.ok() && bench::AlternateRounds(
                            kRounds, [&] { return ReadWithFrameReader(path, &ourThreads); },
                            [&] { return ReadWithOpenCv(path, &peerThreads); }, &ratios);
    if (ok) bench::PrintRatios("decode every frame, one core", ratios, ourThreads, peerThreads, kTarget);
  }
  AVIFileExit();
  std::filesystem::remove(path);
  return ok ? 0 : 1;
}
