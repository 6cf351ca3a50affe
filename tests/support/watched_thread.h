// A thread whose kernel id the test knows, so that the test can tell when
// the thread has come to a wait: every wait of ours, and of the platform,
// ends in the kernel's futex wait, which the kernel shows in
// /proc/self/task/<id>/syscall while the thread sleeps there. A test then
// acts once the thread is in the wait it means to end or to test, instead
// of guessing from time that it has got there.
#pragma once

#include <sys/types.h>

#include <functional>
#include <thread>

class WatchedThread {
 public:
  explicit WatchedThread(std::function<void()> body);
  ~WatchedThread();
  WatchedThread(const WatchedThread&) = delete;
  WatchedThread& operator=(const WatchedThread&) = delete;

  // True once the thread sleeps in a futex wait (a mutex's or a condition
  // variable's); false when the thread ended first, as a thread that was
  // meant to wait but did not does.
  bool AwaitBlocked() const;
  void Join();
  std::thread& Thread() { return thread_; }

 private:
  pid_t id_ = 0;
  std::thread thread_;
};
