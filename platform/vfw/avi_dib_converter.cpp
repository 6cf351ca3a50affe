/*
 * Turns uncompressed bitmap frames into plain BGR pixels. Init checks the format once and stores
 * the size, row order and palette or channel masks; the other methods only read that state, so
 * Init must have returned true before them. Convert walks the picture from top to bottom and gets
 * each pixel by a palette lookup, a copy of its bytes or Expand on each masked channel. IsDirect
 * tells when the source layout already matches the output.
 */
#include "avi_dib_converter.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace avifile {

size_t DibStride(int64_t width, int bitCount) {
  // Rounds the row's bits up to whole 32-bit units: 5 pixels of 24 bits are 120 bits, (120 + 31) /
  // 32 = 4 units, 16 bytes.
  return static_cast<size_t>((width * bitCount + 31) / 32 * 4);
}

namespace {

constexpr DWORD kMasks555[3] = {0x7C00, 0x03E0, 0x001F};
constexpr DWORD kMasks888[3] = {0xFF0000, 0x00FF00, 0x0000FF};

}  // namespace

bool DibConverter::Init(const BITMAPINFOHEADER& header, const BYTE* format, size_t formatSize) {
  if (header.biCompression != BI_RGB && header.biCompression != BI_BITFIELDS) return false;
  bitCount_ = header.biBitCount;
  if (bitCount_ != 8 && bitCount_ != 16 && bitCount_ != 24 && bitCount_ != 32) return false;
  if (header.biCompression == BI_BITFIELDS && bitCount_ != 16 && bitCount_ != 32) return false;
  width_ = header.biWidth;
  topDown_ = header.biHeight < 0;
  height_ = static_cast<int>(topDown_ ? -static_cast<int64_t>(header.biHeight) : header.biHeight);
  stride_ = DibStride(width_, bitCount_);

  if (bitCount_ == 8) {
    // The colour table follows the header; entries missing from the format
    // block stay black.
    const size_t offset = std::min<size_t>(header.biSize, formatSize);
    const size_t available = (formatSize - offset) / sizeof(RGBQUAD);
    const size_t used = header.biClrUsed && header.biClrUsed < 256 ? header.biClrUsed : 256;
    // Always 256 entries, so that any pixel byte is a valid index in Convert, even with a short
    // table.
    palette_.assign(256, RGBQUAD{0, 0, 0, 0});
    std::memcpy(palette_.data(), format + offset, std::min(used, available) * sizeof(RGBQUAD));
    return true;
  }
  if (bitCount_ == 24) return true;
  const DWORD* masks = bitCount_ == 16 ? kMasks555 : kMasks888;
  DWORD fields[3];
  if (header.biCompression == BI_BITFIELDS) {
    if (formatSize < sizeof(BITMAPINFOHEADER) + sizeof(fields)) return false;
    std::memcpy(fields, format + sizeof(BITMAPINFOHEADER), sizeof(fields));
    masks = fields;
  }
  // 32-bit pixels with the standard masks already lie in memory as B, G, R and need no shifting;
  // 16-bit ones always go through masks.
  masked_ = !(bitCount_ == 32 && masks[0] == kMasks888[0] && masks[1] == kMasks888[1] && masks[2] == kMasks888[2]);
  Channel* channels[3] = {&red_, &green_, &blue_};
  for (int i = 0; i < 3; ++i) {
    const DWORD mask = bitCount_ == 16 ? masks[i] & 0xFFFF : masks[i];
    // An empty mask gets shift 0, because countr_zero would give 32 and shifting by that is
    // undefined. The green mask 0x07E0 gives shift 5 and max 63.
    channels[i]->shift = mask ? std::countr_zero(mask) : 0;
    channels[i]->max = mask >> channels[i]->shift;
  }
  return true;
}

bool DibConverter::IsDirect(int outBitCount, bool outTopDown) const {
  return outBitCount == bitCount_ && outTopDown == topDown_ && !masked_ && (bitCount_ == 24 || bitCount_ == 32);
}

BYTE DibConverter::Expand(uint32_t pixel, const Channel& channel) const {
  if (channel.max == 0) return 0;
  const uint64_t value = (pixel >> channel.shift) & channel.max;
  // Scales to 0..255 with rounding: 16 of 31 gives (4080 + 15) / 31 = 132. The 64-bit value keeps
  // the product from overflowing with wide masks.
  return static_cast<BYTE>((value * 255 + channel.max / 2) / channel.max);
}

void DibConverter::Convert(const BYTE* source, BYTE* out, int outBitCount, bool outTopDown) const {
  const size_t outPixel = static_cast<size_t>(outBitCount / 8);
  const size_t outStride = DibStride(width_, outBitCount);
  for (int y = 0; y < height_; ++y) {  // y counts rows from the top of the picture
    const BYTE* in = source + stride_ * static_cast<size_t>(topDown_ ? y : height_ - 1 - y);
    BYTE* row = out + outStride * static_cast<size_t>(outTopDown ? y : height_ - 1 - y);
    if (bitCount_ == 24 && outBitCount == 24) {
      // The pixels are the output's already; only the row order may differ.
      std::memcpy(row, in, static_cast<size_t>(width_) * 3);
    } else {
      for (int x = 0; x < width_; ++x, row += outPixel) {
        BYTE b, g, r;
        if (bitCount_ == 8) {
          const RGBQUAD& entry = palette_[in[x]];
          b = entry.rgbBlue, g = entry.rgbGreen, r = entry.rgbRed;
        } else if (bitCount_ == 24 || !masked_) {
          const BYTE* p = in + static_cast<size_t>(x) * (bitCount_ / 8);
          b = p[0], g = p[1], r = p[2];
        } else {
          uint32_t pixel = 0;
          std::memcpy(&pixel, in + static_cast<size_t>(x) * (bitCount_ / 8), bitCount_ / 8);
          b = Expand(pixel, blue_), g = Expand(pixel, green_), r = Expand(pixel, red_);
        }
        row[0] = b;
        row[1] = g;
        row[2] = r;
        if (outPixel == 4) row[3] = 0;
      }
    }
    // Row padding of the output is zero.
    std::memset(out + outStride * static_cast<size_t>(outTopDown ? y : height_ - 1 - y) + static_cast<size_t>(width_) * outPixel,
                0, outStride - static_cast<size_t>(width_) * outPixel);
  }
}

}  // namespace avifile
