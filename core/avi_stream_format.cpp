#include "core/avi_stream_format.h"

#include <tobrix.h>

int GetAviStreamFormat(const StreamData& stream, VIDEOINFOHEADER* format) {
  AVIFILEINFOA info = {};
  AVIFileInfoA(stream.pAviFile, &info, sizeof(info));
  const LONG width = static_cast<LONG>(info.dwWidth);
  const LONG height = static_cast<LONG>(info.dwHeight);
  SetRect(&format->rcSource, 0, 0, width, height);
  format->rcTarget = format->rcSource;
  format->dwBitRate = info.dwMaxBytesPerSec * 8;
  format->dwBitErrorRate = 0;
  const float fps = static_cast<float>(static_cast<double>(info.dwRate) / static_cast<int32_t>(info.dwScale));
  format->AvgTimePerFrame = FPS2RefTime(fps);
  BITMAPINFOHEADER& header = format->bmiHeader;
  header.biSize = 40;
  header.biWidth = width;
  header.biHeight = height;
  header.biBitCount = 24;
  header.biCompression = BI_RGB;
  header.biSizeImage = info.dwWidth * info.dwHeight * 3;
  return 1;
}
