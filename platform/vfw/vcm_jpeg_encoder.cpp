/*
 * Passes each frame to one JpegCompressor call, with the thread count fixed in Open and the
 * quality rescaled per frame.
 */
#include "vcm_jpeg_encoder.h"
#include "codecs/usable_cores.h"

#include <platform/vcm.h>

#include <algorithm>

namespace {

constexpr int kMaxThreads = 16;

}  // namespace

std::unique_ptr<JpegEncoder> JpegEncoder::Open(int width, int height, bool probe) {
  if (JpegCompressor::MaxBytes(width, height) == 0) return nullptr;
  // Eight cores and five strips give five threads, since a thread beyond the strip count would
  // have no work.
  const int threads = probe ? 1 : std::clamp(std::min(UsableCores(), JpegCompressor::Strips(height)), 1, kMaxThreads);
  return std::unique_ptr<JpegEncoder>(new JpegEncoder(width, height, threads));
}

double JpegEncoder::JpegQuality(LONG quality) {
  // 7550 becomes 75.5, while anything below 100 is raised to 1.
  return std::clamp(static_cast<double>(quality) / 100, 1.0, 100.0);
}

LRESULT JpegEncoder::Encode(const BYTE* pixels, bool bottomUp, bool /*forceKey*/, LONG quality, void* out,
                            size_t capacity, DWORD* size, bool* key) {
  const size_t bytes = compressor_.Compress(pixels, width_, height_, bottomUp, JpegQuality(quality),
                                            static_cast<BYTE*>(out), capacity);
  // On failure size and key stay unwritten.
  if (bytes == 0) return ICERR_MEMORY;
  *size = static_cast<DWORD>(bytes);
  *key = true;
  return ICERR_OK;
}
