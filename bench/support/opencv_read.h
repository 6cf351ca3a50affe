// The peer side of the benchmarks that read a file frame by frame: OpenCV's
// VideoCapture through its FFmpeg back end, open to release.
#pragma once

#include "support/round_runner.h"

#include <string>

namespace bench {

// Reads the first `frames` frames of the file; fails when one does not come.
Measure ReadWithOpenCv(const std::string& path, int frames);

}  // namespace bench
