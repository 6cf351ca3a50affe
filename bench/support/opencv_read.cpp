/*
 * Times opening, reading and releasing as one cost, so every frame carries a share of the open;
 * the first read that gives no frame ends the round as failed.
 */
#include "support/opencv_read.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

namespace bench {

Measure ReadWithOpenCv(const std::string& path, int frames) {
  const double start = WallSeconds();
  cv::VideoCapture capture(path, cv::CAP_FFMPEG);
  cv::Mat image;
  for (int i = 0; i < frames; ++i) {
    if (!capture.read(image)) return Failed("OpenCV cannot read " + path);
    benchmark::DoNotOptimize(image.data);
  }
  capture.release();
  return Measure{WallSeconds() - start, static_cast<double>(frames)};
}

}  // namespace bench
