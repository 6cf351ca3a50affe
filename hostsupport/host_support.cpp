#include "host_support.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

namespace host_support {

bool FrameHoldsPicture(const FrameData& frame, int width, int height) {
  if (!frame.pImage) return false;
  if (!frame.pFormat) return true;
  const BITMAPINFOHEADER& header = frame.pFormat->bmiHeader;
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
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return {nullptr, FrameWait::kTimedOut};
    const auto slice = interrupted ? std::min(left, std::chrono::milliseconds(kInterruptCheck)) : left;
    const int ready = WaitForImage(iSource, static_cast<int>(std::min<int64_t>(slice.count(), 1 << 30)));
    if (ready < 0) return {nullptr, FrameWait::kEnded};
    // A reposition may take the frame away between the two calls: wait again.
    if (ready > 0) {
      if (FrameData* frame = GetImage(iSource, 0)) return {frame, FrameWait::kFrame};
    }
    if (interrupted && interrupted()) return {nullptr, FrameWait::kInterrupted};
  }
}

}  // namespace host_support
