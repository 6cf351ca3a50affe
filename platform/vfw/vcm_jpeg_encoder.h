// Motion JPEG: every frame a baseline JPEG with its own Huffman tables, and
// so a key frame, compressed in strips on as many threads as the process
// has cores (up to the frame's strips).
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

  // The JPEG quality 1..100 of a compressor quality 0..10000: a hundredth,
  // fractions kept, so that every step of lQ counts. The default, lQ 7500,
  // is a normal quality: on the camera-like noisy 1080p frames of
  // bench/vcm (sensor noise of -8..7 a channel) it gives 35.5 dB of PSNR in
  // BGR (as FFmpeg decodes it) at about 83 kB a frame; lQ 7000 gives the
  // PSNR of `ffmpeg -q:v 6`. From lQ 8000 up chroma keeps full resolution
  // (36.7 dB there on the same frames); below, only a picture whose colour
  // detail halving would destroy keeps it: the bench's clean pattern from
  // about lQ 3800, where it leaps from 20 to 29 dB.
  static double JpegQuality(LONG quality);

 private:
  JpegEncoder(int width, int height, int threads) : width_(width), height_(height), compressor_(threads) {}

  int width_;
  int height_;
  JpegCompressor compressor_;
};
