#include "jpeg_compressor.h"

#include <turbojpeg.h>

#include <algorithm>
#include <vector>

namespace {

// libjpeg's largest side.
constexpr int kMaxSide = 65500;

size_t DibStride24(int width) {
  return (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
}

}  // namespace

JpegCompressor::JpegCompressor() : handle_(tjInitCompress()) {}

JpegCompressor::~JpegCompressor() {
  if (handle_) tjDestroy(handle_);
}

size_t JpegCompressor::MaxBytes(int width, int height) {
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return 0;
  const unsigned long bytes = tjBufSize(width, height, TJSAMP_420);
  return bytes == static_cast<unsigned long>(-1) ? 0 : static_cast<size_t>(bytes);
}

size_t JpegCompressor::Compress(const BYTE* bits, int width, int height, bool bottomUp, int quality, BYTE* out,
                                size_t capacity) {
  const size_t most = MaxBytes(width, height);
  if (!handle_ || !bits || !out || most == 0) return 0;
  // libjpeg-turbo writes into the caller's buffer only when it holds the
  // worst case; a smaller one is filled from a buffer of ours.
  const bool direct = capacity >= most;
  std::vector<BYTE> spare(direct ? 0 : most);
  unsigned char* target = direct ? out : spare.data();
  unsigned long size = static_cast<unsigned long>(most);
  const int flags = TJFLAG_NOREALLOC | (bottomUp ? TJFLAG_BOTTOMUP : 0);
  if (tjCompress2(handle_, bits, width, static_cast<int>(DibStride24(width)), height, TJPF_BGR, &target, &size,
                  TJSAMP_420, std::clamp(quality, 1, 100), flags) != 0)
    return 0;
  if (direct) return size;
  if (size > capacity) return 0;
  std::copy_n(spare.data(), size, out);
  return size;
}
