// A reference clock that moves only when the test moves it, for tests that
// state the order of events instead of waiting for wall time: a filter's
// wait on it shows up as a pending wait the test can wait for, and stays
// until the test sets the clock at or past its time.
#pragma once

#include <platform/dshow.h>

#include <condition_variable>
#include <mutex>
#include <vector>

class TestClock : public ComObject<IReferenceClock> {
 public:
  explicit TestClock(REFERENCE_TIME start = 0) : now_(start) {}

  HRESULT GetTime(REFERENCE_TIME* time) override;
  void WaitUntil(REFERENCE_TIME time, std::unique_lock<std::mutex>& guard, std::condition_variable& wake) override;

  // Moves the clock to `time` (never back) and wakes the waits that are due.
  void Set(REFERENCE_TIME time);
  void Advance(REFERENCE_TIME by);
  REFERENCE_TIME Now();
  // Blocks until some filter waits on the clock for a time it has not
  // reached, and returns the earliest such time; -1 when no wait comes
  // within 30 s, so that a filter that does not wait fails the test rather
  // than hangs it (no test relies on that time).
  REFERENCE_TIME WaitForPendingWait();

 private:
  struct Waiter {
    REFERENCE_TIME time;
    std::mutex* mutex;
    std::condition_variable* wake;
  };
  std::mutex lock_;
  std::condition_variable waitersChanged_;
  REFERENCE_TIME now_;
  std::vector<Waiter*> waiters_;
};
