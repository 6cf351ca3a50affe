#include "support/test_clock.h"

#include <algorithm>
#include <chrono>

HRESULT TestClock::GetTime(REFERENCE_TIME* time) {
  if (!time) return E_POINTER;
  std::lock_guard guard(lock_);
  *time = now_;
  return S_OK;
}

void TestClock::WaitUntil(REFERENCE_TIME time, std::unique_lock<std::mutex>& guard, std::condition_variable& wake) {
  Waiter waiter{time, guard.mutex(), &wake};
  {
    std::lock_guard clock(lock_);
    if (now_ >= time) return;
    waiters_.push_back(&waiter);
  }
  waitersChanged_.notify_all();
  // Set notifies under the waiter's own mutex, which this thread holds until
  // the wait has begun: no move of the clock is missed.
  wake.wait(guard);
  std::lock_guard clock(lock_);
  std::erase(waiters_, &waiter);
}

void TestClock::Set(REFERENCE_TIME time) {
  std::vector<Waiter> due;
  {
    std::lock_guard guard(lock_);
    now_ = std::max(now_, time);
    for (const Waiter* waiter : waiters_)
      if (waiter->time <= now_) due.push_back(*waiter);
  }
  // A waiter is still inside its wait, or about to erase itself under lock_
  // after it: its mutex and condition outlive both.
  for (const Waiter& waiter : due) {
    std::lock_guard guard(*waiter.mutex);
    waiter.wake->notify_all();
  }
}

void TestClock::Advance(REFERENCE_TIME by) {
  Set(Now() + by);
}

REFERENCE_TIME TestClock::Now() {
  std::lock_guard guard(lock_);
  return now_;
}

REFERENCE_TIME TestClock::WaitForPendingWait() {
  std::unique_lock guard(lock_);
  const auto pending = [&] {
    return std::any_of(waiters_.begin(), waiters_.end(), [&](const Waiter* w) { return w->time > now_; });
  };
  if (!waitersChanged_.wait_for(guard, std::chrono::seconds(30), pending)) return -1;
  REFERENCE_TIME earliest = INT64_MAX;
  for (const Waiter* waiter : waiters_)
    if (waiter->time > now_) earliest = std::min(earliest, waiter->time);
  return earliest;
}
