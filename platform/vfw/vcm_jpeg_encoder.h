// Motion JPEG through libjpeg-turbo: every frame a baseline JPEG, and so a
// key frame.
#pragma once

#include "vcm_encoder.h"

#include "codecs/jpeg_compressor.h"

#include <memory>

class JpegEncoder final : public VcmEncoder {
 public:
  // Null for a size that JPEG cannot code.
  static std::unique_ptr<JpegEncoder> Open(int width, int height);

  const BYTE* Extradata() const override { return nullptr; }
  size_t ExtradataSize() const override { return 0; }
  WORD BitCount() const override { return 24; }
  LRESULT Encode(const BYTE* pixels, bool bottomUp, bool forceKey, LONG quality, void* out, size_t capacity,
                 DWORD* size, bool* key) override;

  // The JPEG quality 1..100 of a compressor quality 0..10000.
  static int JpegQuality(LONG quality);

 private:
  JpegEncoder(int width, int height) : width_(width), height_(height) {}

  int width_;
  int height_;
  JpegCompressor compressor_;
};
