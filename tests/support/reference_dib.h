// FFmpeg's own conversion of a picture into DIB rows, as the ffmpeg tool
// converts (bicubic libswscale into a padded top-down picture), with the rows
// then laid out as a DIB: the reference that decoded and converted pictures
// are compared with.
#pragma once

extern "C" {
#include <libavutil/frame.h>
}

#include <cstdint>
#include <vector>

// Planes top row first (negative strides for rows stored bottom-up), scaled
// to width × height; 24- or 32-bit rows padded to four bytes.
std::vector<uint8_t> ReferenceDib(const uint8_t* const planes[], const int strides[], AVPixelFormat format,
                                  int sourceWidth, int sourceHeight, int width, int height, int bitCount = 24,
                                  bool topDown = false);
std::vector<uint8_t> ReferenceDib(const AVFrame& frame, int width, int height, int bitCount = 24,
                                  bool topDown = false);

// Widths of every kind for libswscale's blocks of 16 pixels: a whole number
// of blocks (176, 320), 16k+2 to 16k+6 (100, 322, 642, 854, 1366), where the
// last pixels of a row went unwritten, and 16k+8 to 16k+14 (90, 648, 654,
// 1918), where a row's last block ran into the row stored after it.
inline constexpr int kPictureWidths[] = {90, 100, 176, 320, 322, 642, 648, 654, 854, 1366, 1918};
