/*
 * Turns an open AVI file's details into the picture format handed to callers. The stream's lock is
 * taken first, then the data rate and frame rate come from the file's information and the picture
 * size from the video stream. Both reads must succeed before any field of the caller's block is
 * written.
 */
#include "core/avi_stream_format.h"

#include "core/library_state.h"

#include <tobrix.h>
#include <tobrix/dbg.h>

#include <cstdio>

namespace {

// A file that gives no rate or no scale has no known frame time; 0 says
// so, where the quotient would be a division by zero.
REFERENCE_TIME AverageTimePerFrame(const AVIFILEINFOA& info) {
  const auto scale = static_cast<int32_t>(info.dwScale);
  if (scale == 0 || info.dwRate == 0) return 0;
  return FPS2RefTime(static_cast<float>(static_cast<double>(info.dwRate) / scale));
}

constexpr int64_t kMaxSide = 32768;
// Two sides at their limit still fail here: 32768 x 32768 takes 3221225472 bytes.
constexpr int64_t kMaxFrameBytes = int64_t{1} << 31;

int64_t Rgb24FrameBytes(int64_t width, int64_t height) {
  // A width of 5 takes 15 bytes, padded to 16.
  return (width * 3 + 3) / 4 * 4 * height;
}

}  // namespace

bool AviPictureSize(PAVISTREAM video, const char* what, LONG* width, LONG* height) {
  BITMAPINFOHEADER header = {};
  LONG size = sizeof(header);
  if (FAILED(AVIStreamReadFormat(video, 0, &header, &size)) || size < LONG(sizeof(header))) {
    dbg("No picture format in avi %s\n", what);
    return false;
  }
  const int64_t w = header.biWidth;
  // Widened before the negation, since the lowest 32-bit height has no positive 32-bit
  // counterpart.
  const int64_t h = header.biHeight < 0 ? -int64_t{header.biHeight} : header.biHeight;
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide || Rgb24FrameBytes(w, h) > kMaxFrameBytes) {
    dbg("Unusable picture size %d x %d in avi %s\n", static_cast<int>(header.biWidth), static_cast<int>(header.biHeight),
        what);
    return false;
  }
  *width = static_cast<LONG>(w);
  *height = static_cast<LONG>(h);
  return true;
}

int FillAviStreamFormat(StreamData& stream, VIDEOINFOHEADER* format) {
  AVIFILEINFOA info = {};
  if (HRESULT hr = AVIFileInfoA(stream.pAviFile, &info, sizeof(info)); FAILED(hr)) {
    dbg("Failed to retrieve file info for avi stream %d (%#x)\n", stream.aviFrame.iSource, hr);
    return 0;
  }
  LONG width = 0, height = 0;
  char what[32];
  std::snprintf(what, sizeof what, "stream %d", stream.aviFrame.iSource);
  if (!AviPictureSize(stream.pAviStream, what, &width, &height)) return 0;
  SetRect(&format->rcSource, 0, 0, width, height);
  format->rcTarget = format->rcSource;
  format->dwBitRate = info.dwMaxBytesPerSec * 8;
  format->dwBitErrorRate = 0;
  format->AvgTimePerFrame = AverageTimePerFrame(info);
  BITMAPINFOHEADER& header = format->bmiHeader;
  header.biSize = 40;
  header.biWidth = width;
  // Positive, so bottom-up, even where the file's own height is negative.
  header.biHeight = height;
  header.biBitCount = 24;
  header.biCompression = BI_RGB;
  // The cast loses nothing, as AviPictureSize has refused anything over 2147483648 bytes.
  header.biSizeImage = static_cast<DWORD>(Rgb24FrameBytes(width, height));
  return 1;
}

std::optional<int> GetAviInputFormat(int iSource, VIDEOINFOHEADER* format) {
  StreamData& stream = g_streams[iSource];
  // Held until the format is filled, so CloseAviInput cannot release the file midway.
  std::lock_guard input(stream.aviInputLock);
  // Nothing sends GetStreamFormat on to the graph, whereas a 0 from the fill is its final answer.
  if (!stream.pAviFile) return std::nullopt;
  return FillAviStreamFormat(stream, format);
}
