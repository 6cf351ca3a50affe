// What the process's threads did while one side of a comparison ran: a
// sampler thread lists /proc/self/task every few milliseconds and reads each
// thread's CPU clock, so threads that a side starts and ends within its run
// (encoder threads, a graph's streaming thread) are counted too. Sampling
// allocates nothing, so a side's count of heap allocations stays its own.
#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <mutex>
#include <thread>

struct ThreadUse {
  int busy = 0;           // threads that ran for at least 1% of the wall time
  int live = 0;           // most threads alive at once, the sampler not counted
  double cpuPerWall = 0;  // the process's CPU seconds per wall second, the sampler's own taken off
};

// CPU seconds the sampler of the ThreadWatch now running has used; 0 when
// none runs. Lets a side measure the process's CPU time without the
// sampler's.
double SamplerCpuSeconds();

class ThreadWatch {
 public:
  // Starts sampling.
  ThreadWatch();
  ThreadWatch(const ThreadWatch&) = delete;
  ThreadWatch& operator=(const ThreadWatch&) = delete;
  ~ThreadWatch();

  // Stops sampling and tells what the threads did since the start.
  ThreadUse Finish();

 private:
  struct Seen {
    pid_t tid;
    double startCpu;  // CPU seconds at the start; 0 for a thread that started later
    double lastCpu;   // CPU seconds when last sampled
  };
  static constexpr int kMostThreads = 1024;

  void Sample(bool atStart);
  void Stop();

  std::mutex mutex_;
  int taskDir_ = -1;
  std::array<Seen, kMostThreads> seen_{};
  int seenCount_ = 0;
  int live_ = 0;
  double startWall_ = 0;
  double startProcessCpu_ = 0;
  double samplerCpu_ = 0;
  pid_t samplerTid_ = 0;
  std::atomic<bool> stop_{false};
  std::thread sampler_;
};
