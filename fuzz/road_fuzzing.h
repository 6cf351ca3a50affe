// What the fuzz targets over the exported roads share: the library started
// once per process, each input written to a file of this process's own
// temporary folder, every byte of a picture read, a failed check, and a stop waited for.
#pragma once

#include <tobrix.h>

extern "C" {
#include <libavutil/log.h>
}

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// FFmpeg's notes on broken inputs would drown the fuzzer's own output.
inline void StartLibraryOnce() {
  av_log_set_level(AV_LOG_QUIET);
  if (InitTOBRIX(nullptr, nullptr) != 1) std::abort();
}

// A finding: the property the target checks does not hold.
inline void Check(bool holds) {
  if (!holds) __builtin_trap();
}

// The input as the file `name` in the process's folder; empty when it
// cannot be written.
inline std::string WriteInput(const char* name, const uint8_t* data, size_t size) {
  static const std::string folder = [] {
    char pattern[] = "/tmp/tobrix-fuzz-XXXXXX";
    return std::string(mkdtemp(pattern) ? pattern : "");
  }();
  if (folder.empty()) return {};
  const std::string path = folder + "/" + name;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return {};
  const bool written = std::fwrite(data, 1, size, file) == size;
  return std::fclose(file) == 0 && written ? path : std::string();
}

// Where ReadEveryByte leaves its sum, so that the reads are not left out.
inline volatile uint8_t g_byteSum = 0;

// Reads every byte, so that a picture smaller than its format says is a
// read past its block.
inline void ReadEveryByte(const uint8_t* bytes, size_t size) {
  uint8_t sum = 0;
  for (size_t i = 0; i < size; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  g_byteSum = sum;
}

// Stops the streams and waits until they have stopped.
inline void StopAndWait() {
  if (StopVideoAndWait(-1) != 1) std::abort();
}
