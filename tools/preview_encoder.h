// JPEG pictures of one stream's frames for a live view, made by the
// library's own Motion JPEG compressor through the VCM's sequence calls.
#pragma once

#include <platform/vcm.h>

#include <cstdint>
#include <vector>

class PreviewEncoder {
 public:
  PreviewEncoder() = default;
  ~PreviewEncoder();
  PreviewEncoder(const PreviewEncoder&) = delete;
  PreviewEncoder& operator=(const PreviewEncoder&) = delete;

  // Starts a sequence for 24-bit bottom-up frames of this size: false when
  // the compressor is missing or refuses the size.
  bool Open(int width, int height);
  // One frame as a whole JPEG file: false when the compressor fails on it.
  bool Encode(const uint8_t* pixels, std::vector<uint8_t>* jpeg);

 private:
  COMPVARS compressor_{};
};
