// Files that a recording benchmark writes: timing one file a round, its size
// per frame, and how close its frames come back to what was written.
#pragma once

#include "support/round_runner.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// The file's size over `frames`; 0 when it cannot be read.
double FileBytesPerFrame(const std::string& path, int frames);

// Times write(), which writes `frames` frames into path, then removes the
// file, so that no side finds the other's dirty pages. The round's figure is
// the file's bytes per frame.
Measure TimedFileRound(const std::string& path, int frames, const std::function<bool()>& write);

// Mean PSNR in dB of the file's frames, read through AVIStreamGetFrame as
// 24-bit DIBs, against the bottom-up frames that were written; 0 unless
// every frame reads.
double FilePsnr(const std::string& path, const std::vector<std::vector<uint8_t>>& bottomUp);

}  // namespace bench
