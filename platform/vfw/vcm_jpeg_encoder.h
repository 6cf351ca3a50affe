// Motion JPEG through libjpeg-turbo: every frame a baseline JPEG, and so a
// key frame, compressed in strips on as many threads as the process has
// cores (up to the frame's strips).
#pragma once

#include "vcm_encoder.h"

#include "codecs/jpeg_compressor.h"

#include <memory>

class JpegEncoder final : public VcmEncoder {
 public:
  // Null for a size that JPEG cannot code. A probe, which only tells the
  // output format, starts no threads.
  static std::unique_ptr<JpegEncoder> Open(int width, int height, bool probe);

  const BYTE* Extradata() const override { return nullptr; }
  size_t ExtradataSize() const override { return 0; }
  WORD BitCount() const override { return 24; }
  LRESULT Encode(const BYTE* pixels, bool bottomUp, bool forceKey, LONG quality, void* out, size_t capacity,
                 DWORD* size, bool* key) override;

  // The JPEG quality 1..100 of a compressor quality 0..10000.
  static int JpegQuality(LONG quality);

 private:
  JpegEncoder(int width, int height, int threads) : width_(width), height_(height), compressor_(threads) {}

  int width_;
  int height_;
  JpegCompressor compressor_;
};
