// Compresses RGB24 bottom-up pictures with an FFmpeg encoder: MJPEG at any
// size, DV at 720x480 (NTSC, 4:1:1) or 720x576 (PAL, 4:2:0).
#pragma once

#include <platform/types.h>

#include <cstddef>
#include <memory>

class PatternEncoder {
 public:
  enum class Codec { Mjpeg, Dv };
  // Null when the encoder cannot be opened for the size.
  static std::unique_ptr<PatternEncoder> Open(Codec codec, LONG width, LONG height);
  ~PatternEncoder();

  // Bytes written to `out`, 0 on failure or when they do not fit.
  size_t Encode(const BYTE* rgb, BYTE* out, size_t capacity);
  // The largest frame the encoder can write.
  static size_t MaxFrameSize(Codec codec, LONG width, LONG height);

 private:
  PatternEncoder() = default;
  struct State;
  std::unique_ptr<State> state_;
};
