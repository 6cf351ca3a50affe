#include "host_support.h"

#include <algorithm>

namespace host_support {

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
