#include <tobrix.h>

#include <cmath>

namespace {
constexpr double kUnitsPerSecond = 10000000.0;
constexpr double kTwoPow63 = 9223372036854775808.0;
}  // namespace

TOBRIX_API int64_t FPS2RefTime(float fps) {
  const double duration = kUnitsPerSecond / static_cast<double>(fps);
  // A rate of 0, a rate that is not a finite number, or one so small that
  // the duration does not fit gives 0, the duration of a format whose rate
  // is unknown.
  if (!std::isfinite(fps) || !std::isfinite(duration) || duration <= -kTwoPow63 || duration >= kTwoPow63) return 0;
  return static_cast<int64_t>(duration) - 1;
}

TOBRIX_API double RefTime2FPS(int64_t t) {
  return kUnitsPerSecond / static_cast<double>(t);
}
