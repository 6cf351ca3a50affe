// The reference clock a graph runs its filters on.
#pragma once

#include <platform/com.h>

#include <condition_variable>
#include <mutex>

inline constexpr IID IID_IReferenceClock = {0x56A86897, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};

// The graph's clock: 100-ns units since an arbitrary origin, never going back.
struct IReferenceClock : IUnknown {
  static constexpr IID iid = IID_IReferenceClock;
  using Parent = IUnknown;
  virtual HRESULT GetTime(REFERENCE_TIME* time) = 0;
  // A filter's wait for the clock to reach `time`: waits on `wake` as
  // condition_variable::wait does (the caller holds `guard`, which the wait
  // releases meanwhile) and returns when the clock reads `time` or later,
  // when `wake` is notified, or spuriously; the caller tests again. The
  // system clock waits for the wall time left; a test's clock until the
  // test moves it that far.
  virtual void WaitUntil(REFERENCE_TIME time, std::unique_lock<std::mutex>& guard, std::condition_variable& wake) = 0;

 protected:
  ~IReferenceClock() = default;
};

inline constexpr IID IID_IGraphClock = {0x7A3C52E1, 0x4D0B, 0x4F6E, {0x9B, 0x21, 0x5E, 0x8C, 0x30, 0xA4, 0x17, 0xD6}};

// Chooses the clock a filter graph runs on, while it is stopped: the filters
// it holds and those that join later take it, and the graph reads stream
// time from it. Null returns to the system clock. VFW_E_NOT_STOPPED while
// the graph plays.
struct IGraphClock : IUnknown {
  static constexpr IID iid = IID_IGraphClock;
  using Parent = IUnknown;
  virtual HRESULT SetGraphClock(IReferenceClock* clock) = 0;

 protected:
  ~IGraphClock() = default;
};
