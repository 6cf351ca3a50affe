// Converts uncompressed DIB frames (8 bits with a palette, 16 bits as 555,
// 565 or other bit fields, 24 and 32 bits; rows bottom-up or top-down) into
// 24- or 32-bit BGR rows.
#pragma once

#include <platform/types.h>

#include <cstddef>
#include <vector>

namespace avifile {

// Bytes per row of a DIB: rows are padded to whole DWORDs.
size_t DibStride(int64_t width, int bitCount);

class DibConverter {
 public:
  // False when the format is not an uncompressed DIB that this converts.
  bool Init(const BITMAPINFOHEADER& header, const BYTE* format, size_t formatSize);
  // Bytes a source frame needs.
  size_t FrameSize() const { return stride_ * static_cast<size_t>(height_); }
  // The source's bits and layout are the output's: the frame can be read
  // straight into the output.
  bool IsDirect(int outBitCount, bool outTopDown) const;
  void Convert(const BYTE* source, BYTE* out, int outBitCount, bool outTopDown) const;

 private:
  struct Channel {
    int shift = 0;
    uint32_t max = 0;  // the mask shifted down; 0 for an absent channel
  };
  BYTE Expand(uint32_t pixel, const Channel& channel) const;

  int width_ = 0;
  int height_ = 0;
  bool topDown_ = false;
  int bitCount_ = 0;
  bool masked_ = false;  // 16 or 32 bits through channel masks
  size_t stride_ = 0;
  Channel red_, green_, blue_;
  std::vector<RGBQUAD> palette_;
};

}  // namespace avifile
