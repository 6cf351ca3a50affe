#include "core/avi_stream_format.h"

#include "core/library_state.h"

#include <tobrix.h>
#include <tobrix/dbg.h>

namespace {

// A file that gives no rate or no scale has no known frame time; 0 says
// so, where the quotient would be a division by zero.
REFERENCE_TIME AverageTimePerFrame(const AVIFILEINFOA& info) {
  const auto scale = static_cast<int32_t>(info.dwScale);
  if (scale == 0 || info.dwRate == 0) return 0;
  return FPS2RefTime(static_cast<float>(static_cast<double>(info.dwRate) / scale));
}

}  // namespace

int FillAviStreamFormat(StreamData& stream, VIDEOINFOHEADER* format) {
  AVIFILEINFOA info = {};
  if (HRESULT hr = AVIFileInfoA(stream.pAviFile, &info, sizeof(info)); FAILED(hr)) {
    dbg("Failed to retrieve file info for avi stream %d (%#x)\n", stream.aviFrame.iSource, hr);
    return 0;
  }
  const LONG width = static_cast<LONG>(info.dwWidth);
  const LONG height = static_cast<LONG>(info.dwHeight);
  SetRect(&format->rcSource, 0, 0, width, height);
  format->rcTarget = format->rcSource;
  format->dwBitRate = info.dwMaxBytesPerSec * 8;
  format->dwBitErrorRate = 0;
  format->AvgTimePerFrame = AverageTimePerFrame(info);
  BITMAPINFOHEADER& header = format->bmiHeader;
  header.biSize = 40;
  header.biWidth = width;
  header.biHeight = height;
  header.biBitCount = 24;
  header.biCompression = BI_RGB;
  header.biSizeImage = info.dwWidth * info.dwHeight * 3;
  return 1;
}

std::optional<int> GetAviInputFormat(int iSource, VIDEOINFOHEADER* format) {
  StreamData& stream = g_streams[iSource];
  std::lock_guard input(stream.aviInputLock);
  if (!stream.pAviFile) return std::nullopt;
  return FillAviStreamFormat(stream, format);
}
