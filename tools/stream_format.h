// How the host reads a stream's picture format.
#pragma once

#include <tobrix.h>

#include <string>

// Frames a second of a frame duration in 100-ns units; `fallback` when the
// format does not tell.
double FormatRate(const VIDEOINFOHEADER& format, double fallback);
// A frame rate as an AVI stream header keeps it: numerator / denominator
// frames a second.
struct FrameRate {
  int numerator = 30000;
  int denominator = 1001;
  double Value() const { return static_cast<double>(numerator) / denominator; }
};
// The rate of a frame duration in 100-ns units, which is rounded: a whole
// number or an NTSC rate (such as 30000/1001) whose duration rounds to it
// (within a unit),
// else 10^7 / duration in lowest terms; `fallback` when the format tells no
// duration.
FrameRate FormatFrameRate(const VIDEOINFOHEADER& format, FrameRate fallback);
// "640x480 YUY2 16-bit 30.00 fps" (the rate left out when unknown).
std::string DescribeFormat(const VIDEOINFOHEADER& format);
// Bytes of one 24-bit bottom-up frame as the library hands frames out:
// rows padded to four bytes.
size_t Rgb24FrameBytes(int width, int height);
inline size_t Rgb24Stride(int width) { return (static_cast<size_t>(width) * 3 + 3) & ~size_t{3}; }
