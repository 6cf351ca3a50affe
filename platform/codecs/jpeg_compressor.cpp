#include "jpeg_compressor.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstring>

namespace {

// libjpeg's largest side.
constexpr int kMaxSide = 65500;
// Restart intervals count 4:2:0 blocks of 16 x 16 pixels.
constexpr int kBlockSide = 16;
constexpr size_t kRestartSegmentBytes = 6;  // DRI: marker, length, interval
constexpr size_t kMarkerBytes = 2;

size_t DibStride24(int width) {
  return (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
}

int StripHeight(int height, int strip) {
  return std::min(JpegCompressor::kStripRows, height - strip * JpegCompressor::kStripRows);
}

size_t StripBytes(int width, int height) {
  const unsigned long bytes = tjBufSize(width, height, TJSAMP_420);
  return bytes == static_cast<unsigned long>(-1) ? 0 : static_cast<size_t>(bytes);
}

// Where the segments of a JPEG that libjpeg-turbo wrote are: its frame
// header (SOF0), its scan header (SOS) and the scan data after it.
struct Layout {
  size_t frameHeader = 0;
  size_t scanHeader = 0;
  size_t scanData = 0;
};

bool FindLayout(const BYTE* jpeg, size_t size, Layout* layout) {
  for (size_t i = 2; i + 4 <= size && jpeg[i] == 0xFF;) {
    const size_t length = size_t{jpeg[i + 2]} << 8 | jpeg[i + 3];
    if (jpeg[i + 1] == 0xC0) layout->frameHeader = i;
    if (jpeg[i + 1] == 0xDA) {
      layout->scanHeader = i;
      layout->scanData = i + 2 + length;
      return layout->frameHeader > 0 && layout->scanData + kMarkerBytes <= size;
    }
    i += 2 + length;
  }
  return false;
}

}  // namespace

JpegCompressor::JpegCompressor(int threads) {
  threads = std::max(threads, 1);
  for (int i = 0; i < threads; ++i) handles_.push_back(tjInitCompress());
  for (int i = 1; i < threads; ++i) workers_.emplace_back(&JpegCompressor::WorkerLoop, this, handles_[i]);
}

JpegCompressor::~JpegCompressor() {
  {
    std::lock_guard guard(lock_);
    stop_ = true;
  }
  start_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  for (void* handle : handles_)
    if (handle) tjDestroy(handle);
}

int JpegCompressor::Strips(int height) {
  return height > 0 ? (height + kStripRows - 1) / kStripRows : 0;
}

size_t JpegCompressor::MaxBytes(int width, int height) {
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return 0;
  // Every strip's worst case with its headers, which the joined picture
  // writes once, plus the restart segment and markers.
  size_t bytes = kRestartSegmentBytes;
  for (int s = 0; s < Strips(height); ++s) {
    const size_t strip = StripBytes(width, StripHeight(height, s));
    if (strip == 0) return 0;
    bytes += strip + kMarkerBytes;
  }
  return bytes;
}

void JpegCompressor::WorkerLoop(void* handle) {
  unsigned seen = 0;
  for (;;) {
    {
      std::unique_lock guard(lock_);
      start_.wait(guard, [&] { return stop_ || round_ != seen; });
      if (stop_) return;
      seen = round_;
    }
    CompressStrips(handle);
    {
      std::lock_guard guard(lock_);
      ++workersDone_;
    }
    finished_.notify_one();
  }
}

void JpegCompressor::CompressStrips(void* handle) {
  const size_t stride = DibStride24(width_);
  for (;;) {
    size_t s;
    {
      std::lock_guard guard(lock_);
      if (nextStrip_ >= strips_.size()) return;
      s = nextStrip_++;
    }
    Strip& strip = strips_[s];
    const int top = static_cast<int>(s) * kStripRows;
    const int rows = StripHeight(height_, static_cast<int>(s));
    // The strip's rows lie together in memory either way; bottom-up, its
    // lowest row comes first.
    const int firstRow = bottomUp_ ? height_ - top - rows : top;
    unsigned char* target = strip.jpeg.data();
    unsigned long size = static_cast<unsigned long>(strip.jpeg.size());
    const int flags = TJFLAG_NOREALLOC | (bottomUp_ ? TJFLAG_BOTTOMUP : 0);
    strip.size = handle && tjCompress2(handle, bits_ + stride * static_cast<size_t>(firstRow), width_,
                                       static_cast<int>(stride), rows, TJPF_BGR, &target, &size, TJSAMP_420,
                                       quality_, flags) == 0
                     ? size
                     : 0;
  }
}

size_t JpegCompressor::Compress(const BYTE* bits, int width, int height, bool bottomUp, int quality, BYTE* out,
                                size_t capacity) {
  if (!bits || !out || MaxBytes(width, height) == 0) return 0;
  bits_ = bits;
  width_ = width;
  height_ = height;
  bottomUp_ = bottomUp;
  quality_ = std::clamp(quality, 1, 100);
  strips_.resize(static_cast<size_t>(Strips(height)));
  for (size_t s = 0; s < strips_.size(); ++s) {
    strips_[s].jpeg.resize(StripBytes(width, StripHeight(height, static_cast<int>(s))));
    strips_[s].size = 0;
  }
  if (workers_.empty() || strips_.size() == 1) {
    nextStrip_ = 0;
    CompressStrips(handles_[0]);
  } else {
    {
      std::lock_guard guard(lock_);
      nextStrip_ = 0;
      workersDone_ = 0;
      ++round_;
    }
    start_.notify_all();
    CompressStrips(handles_[0]);
    std::unique_lock guard(lock_);
    finished_.wait(guard, [&] { return workersDone_ == workers_.size(); });
  }
  return Join(out, capacity);
}

// The first strip's headers with the whole picture's height and a restart
// interval of one strip, then each strip's scan data behind a restart
// marker, then EOI.
size_t JpegCompressor::Join(BYTE* out, size_t capacity) const {
  size_t written = 0;
  auto append = [&](const BYTE* data, size_t size) {
    if (size > capacity - written) return false;
    std::memcpy(out + written, data, size);
    written += size;
    return true;
  };
  for (const Strip& strip : strips_)
    if (strip.size == 0) return 0;
  const Strip& first = strips_[0];
  if (strips_.size() == 1) return append(first.jpeg.data(), first.size) ? written : 0;

  Layout layout;
  if (!FindLayout(first.jpeg.data(), first.size, &layout)) return 0;
  // The headers before the scan header, the frame header telling the height.
  if (!append(first.jpeg.data(), layout.scanHeader)) return 0;
  out[layout.frameHeader + 5] = static_cast<BYTE>(height_ >> 8);
  out[layout.frameHeader + 6] = static_cast<BYTE>(height_ & 0xFF);
  const int interval = (width_ + kBlockSide - 1) / kBlockSide * (kStripRows / kBlockSide);
  const BYTE restart[kRestartSegmentBytes] = {0xFF, 0xDD, 0, 4, static_cast<BYTE>(interval >> 8),
                                              static_cast<BYTE>(interval & 0xFF)};
  if (!append(restart, sizeof(restart)) ||
      !append(first.jpeg.data() + layout.scanHeader, layout.scanData - layout.scanHeader))
    return 0;
  for (size_t s = 0; s < strips_.size(); ++s) {
    const Strip& strip = strips_[s];
    Layout own;
    if (!FindLayout(strip.jpeg.data(), strip.size, &own)) return 0;
    if (s > 0) {
      const BYTE marker[kMarkerBytes] = {0xFF, static_cast<BYTE>(0xD0 + (s - 1) % 8)};
      if (!append(marker, sizeof(marker))) return 0;
    }
    // The scan data, without the strip's EOI.
    if (!append(strip.jpeg.data() + own.scanData, strip.size - own.scanData - kMarkerBytes)) return 0;
  }
  const BYTE end[kMarkerBytes] = {0xFF, 0xD9};
  return append(end, sizeof(end)) ? written : 0;
}
