/*
 * Helps a program that plays streams through the library: it stops them, checks a frame's format,
 * waits for frames and words codec refusals. TakeFrame joins the library's separate wait and fetch
 * calls into one bounded loop that reports why it ended. WhyNoCompressor opens the compressor only
 * to query it, asking through TakesFrames and naming it through FourccText.
 */
#include "host_support.h"

#include <platform/vcm.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>

namespace host_support {

bool FrameHoldsPicture(const FrameData& frame, int width, int height) {
  if (!frame.pImage) return false;
  if (!frame.pFormat) return true;
  const BITMAPINFOHEADER& header = frame.pFormat->bmiHeader;
  // Rounds a row up to four bytes: width 5 gives 15 bytes of pixels and a stride of 16.
  const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
  return header.biWidth == width && std::abs(header.biHeight) == height && header.biBitCount == 24 &&
         header.biSizeImage >= stride * static_cast<size_t>(height);
}

bool StopStreams(std::chrono::milliseconds limit) {
  return StopVideoAndWait(static_cast<int>(limit.count())) == 1;
}

TakenFrame TakeFrame(int iSource, std::chrono::steady_clock::time_point deadline,
                     const std::function<bool()>& interrupted) {
  using Clock = std::chrono::steady_clock;
  for (;;) {
    // Rounding up turns a remainder of 0.3 ms into a 1 ms wait, where truncation would report a
    // timeout early. A deadline already passed ends the call without looking for a frame.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return {nullptr, FrameWait::kTimedOut};
    const auto slice = interrupted ? std::min(left, std::chrono::milliseconds(kInterruptCheck)) : left;
    const int ready = WaitForImage(iSource, static_cast<int>(std::min<int64_t>(slice.count(), 1 << 30)));
    if (ready < 0) return {nullptr, FrameWait::kEnded};
    // A reposition may take the frame away between the two calls: wait again.
    if (ready > 0) {
      if (FrameData* frame = GetImage(iSource, 0)) return {frame, FrameWait::kFrame};
    }
    // Asked after the wait, so a frame that is ready wins over an interruption.
    if (interrupted && interrupted()) return {nullptr, FrameWait::kInterrupted};
  }
}

namespace {

bool TakesFrames(HIC hic, int width, int height) {
  BITMAPINFO input{};
  SetupBMIHeader(&input.bmiHeader, width, height, 24, BI_RGB);
  return ICSendMessage(hic, ICM_COMPRESS_QUERY, reinterpret_cast<DWORD_PTR>(&input), 0) == ICERR_OK;
}

}  // namespace

std::string FourccText(unsigned long fourcc) {
  if (fourcc == 0) return "RGB";
  std::string text;
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>((fourcc >> (8 * i)) & 0xFF);
    text += (c >= 32 && c < 127) ? c : '?';
  }
  return text;
}

std::string WhyNoCompressor(unsigned long fourcc, int width, int height) {
  const std::string codec = FourccText(fourcc);
  HIC hic = ICOpen(ICTYPE_VIDEO, fourcc, ICMODE_QUERY);
  if (!hic) return "no " + codec + " compressor is installed";
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  const bool odd = width % 2 || height % 2;
  // For 321x240 this asks about 322x240, while the handle is still open.
  const bool takesEven = odd && TakesFrames(hic, width + width % 2, height + height % 2);
  ICClose(hic);
  if (takesEven) return "the " + codec + " compressor takes only even widths and heights, not " + size;
  return "the " + codec + " compressor does not take " + size + " frames";
}

}  // namespace host_support
