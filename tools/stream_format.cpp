/*
 * Turns a VIDEOINFOHEADER into a rate, a line of text and a frame size. Nothing here keeps state
 * or calls the library's stream functions, so the order of calls is free. The exact fraction goes
 * into AVI headers and timing, while the floating-point rate and the text are approximations.
 */
#include "stream_format.h"

#include <host_support.h>

#include <cstdio>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numeric>

double FormatRate(const VIDEOINFOHEADER& format, double fallback) {
  return format.AvgTimePerFrame > 0 ? RefTime2FPS(format.AvgTimePerFrame) : fallback;
}

// Tries whole rates first, then NTSC ones, and accepts a candidate only if its own duration comes
// back to the given one. For 333667, 30/1 gives 333333 and fails, while 30000/1001 gives 333667
// and is returned.
FrameRate FormatFrameRate(const VIDEOINFOHEADER& format, FrameRate fallback) {
  const int64_t duration = format.AvgTimePerFrame;
  if (duration <= 0) return fallback;
  constexpr int64_t kUnitsPerSecond = 10000000;
  const double perSecond = static_cast<double>(kUnitsPerSecond) / static_cast<double>(duration);
  // NTSC rates are whole rates slowed by 1000/1001.
  for (const int64_t denominator : {1, 1001}) {
    const int64_t step = denominator == 1 ? 1 : 1000;
    const int64_t numerator = std::llround(perSecond * static_cast<double>(denominator) / static_cast<double>(step)) * step;
    // A unit either way: a rate given with three decimals, as 23.976, rounds
    // its duration from that.
    if (numerator > 0 && numerator <= INT32_MAX &&
        std::abs(std::llround(static_cast<double>(kUnitsPerSecond * denominator) / static_cast<double>(numerator)) -
                 duration) <= 1)
      return {static_cast<int>(numerator), static_cast<int>(denominator)};
  }
  // Reached by rates in neither family: 800000 shares 400000 with 10^7 and becomes 25/2. Only the
  // denominator can outgrow an int, since the numerator is at most 10^7.
  const int64_t common = std::gcd(kUnitsPerSecond, duration);
  if (duration / common > INT32_MAX) return fallback;
  return {static_cast<int>(kUnitsPerSecond / common), static_cast<int>(duration / common)};
}

std::string DescribeFormat(const VIDEOINFOHEADER& format) {
  char text[128];
  const BITMAPINFOHEADER& header = format.bmiHeader;
  // A negative biHeight marks a top-down picture, so only its size is shown.
  int length = std::snprintf(text, sizeof text, "%dx%d", static_cast<int>(header.biWidth),
                             static_cast<int>(std::abs(header.biHeight)));
  if (header.biBitCount != 0 || header.biCompression != 0)
    length += std::snprintf(text + length, sizeof text - length, " %s %d-bit", host_support::FourccText(header.biCompression).c_str(),
                            header.biBitCount);
  if (format.AvgTimePerFrame > 0)
    std::snprintf(text + length, sizeof text - length, " %.2f fps", RefTime2FPS(format.AvgTimePerFrame));
  return text;
}

size_t Rgb24FrameBytes(int width, int height) { return Rgb24Stride(width) * static_cast<size_t>(height); }

