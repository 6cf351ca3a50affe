#include "stream_format.h"

#include <cstdio>
#include <cstdlib>

std::string FourccText(unsigned long fourcc) {
  if (fourcc == 0) return "RGB";
  std::string text;
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>((fourcc >> (8 * i)) & 0xFF);
    text += (c >= 32 && c < 127) ? c : '?';
  }
  return text;
}

double FormatRate(const VIDEOINFOHEADER& format, double fallback) {
  return format.AvgTimePerFrame > 0 ? RefTime2FPS(format.AvgTimePerFrame) : fallback;
}

std::string DescribeFormat(const VIDEOINFOHEADER& format) {
  char text[128];
  const BITMAPINFOHEADER& header = format.bmiHeader;
  int length = std::snprintf(text, sizeof text, "%dx%d", static_cast<int>(header.biWidth),
                             static_cast<int>(std::abs(header.biHeight)));
  if (header.biBitCount != 0 || header.biCompression != 0)
    length += std::snprintf(text + length, sizeof text - length, " %s %d-bit", FourccText(header.biCompression).c_str(),
                            header.biBitCount);
  if (format.AvgTimePerFrame > 0)
    std::snprintf(text + length, sizeof text - length, " %.2f fps", RefTime2FPS(format.AvgTimePerFrame));
  return text;
}

size_t Rgb24FrameBytes(int width, int height) { return Rgb24Stride(width) * static_cast<size_t>(height); }

bool FrameHoldsPicture(const FrameData& frame, int width, int height) {
  if (!frame.pImage) return false;
  if (!frame.pFormat) return true;
  const BITMAPINFOHEADER& header = frame.pFormat->bmiHeader;
  return header.biWidth == width && std::abs(header.biHeight) == height && header.biBitCount == 24 &&
         header.biSizeImage >= Rgb24FrameBytes(width, height);
}
