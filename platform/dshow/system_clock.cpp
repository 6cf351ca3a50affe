/*
 * Supplies the reference clock from the monotonic steady_clock, so only differences between its
 * times mean anything and changes to the wall clock do not move it.
 */
#include <platform/dshow_base.h>

#include <chrono>

REFERENCE_TIME SystemClockNow() {
  using namespace std::chrono;
  // Units are 100 ns: one second is 1,000,000,000 / 100 = 10,000,000.
  return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() / 100;
}

namespace {

class SystemClock : public ComObject<IReferenceClock> {
 public:
  HRESULT GetTime(REFERENCE_TIME* time) override {
    if (!time) return E_POINTER;
    *time = SystemClockNow();
    return S_OK;
  }

  void WaitUntil(REFERENCE_TIME time, std::unique_lock<std::mutex>& guard, std::condition_variable& wake) override {
    const REFERENCE_TIME left = time - SystemClockNow();
    // May return before `time`, when notified or spuriously, so callers check their condition
    // again.
    if (left > 0) wake.wait_for(guard, std::chrono::nanoseconds(left * 100));
  }
};

}  // namespace

IReferenceClock* CreateSystemClock() {
  return new (std::nothrow) SystemClock();
}
