// Baseline JPEG compression of BGR DIB rows through libjpeg-turbo.
#pragma once

#include <platform/types.h>

#include <cstddef>

class JpegCompressor {
 public:
  JpegCompressor();
  ~JpegCompressor();
  JpegCompressor(const JpegCompressor&) = delete;
  JpegCompressor& operator=(const JpegCompressor&) = delete;

  // The most bytes Compress writes for a width x height picture; 0 for a
  // size that JPEG cannot code (0 or above 65535 pixels a side).
  static size_t MaxBytes(int width, int height);

  // Compresses one picture of 24-bit BGR pixels, rows padded to 4 bytes as
  // in a DIB, the bottom row first when bottomUp, into a baseline JPEG with
  // 4:2:0 chroma and the standard Huffman tables written into the frame.
  // quality is the JPEG quality 1..100. Returns the bytes written to out, or
  // 0 when the picture could not be compressed into capacity bytes.
  size_t Compress(const BYTE* bits, int width, int height, bool bottomUp, int quality, BYTE* out, size_t capacity);

 private:
  void* handle_;  // libjpeg-turbo's compressor, null when it could not start
};
