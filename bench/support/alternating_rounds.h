// Self-contained pieces for benchmarks that time our side against a peer in
// the same run: rounds that alternate the two with the order rotated, the
// ratios' minimum and median, the threads a side runs, and pinning the
// process to one core.
#pragma once

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <vector>

namespace bench {

struct Ratios {
  double min = 0;
  double median = 0;
};

// Runs ours and the peer once per round, ours first in even rounds and the
// peer first in odd ones; each side returns false when it failed. The
// ratios are our time over the peer's.
inline bool AlternateRounds(int rounds, const std::function<bool()>& ours, const std::function<bool()>& peer,
                            Ratios* ratios) {
  std::vector<double> perRound;
  auto timed = [](const std::function<bool()>& side, double* seconds) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = side();
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return ok;
  };
  for (int r = 0; r < rounds; ++r) {
    double ourTime = 0, peerTime = 0;
    const bool ok = r % 2 == 0 ? timed(ours, &ourTime) && timed(peer, &peerTime)
                               : timed(peer, &peerTime) && timed(ours, &ourTime);
    if (!ok || peerTime <= 0) return false;
    perRound.push_back(ourTime / peerTime);
  }
  std::sort(perRound.begin(), perRound.end());
  ratios->min = perRound.front();
  ratios->median = perRound[perRound.size() / 2];
  return true;
}

// The threads the process runs now.
inline int ProcessThreads() {
  std::error_code error;
  int count = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error))
    ++count;
  return count;
}

// The cores the process may run on.
inline int AllowedCores() {
  cpu_set_t set;
  return sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 1;
}

// Pins the process (and the threads it starts later) to the first core it
// may run on, and gives the previous cores back when it goes.
class OneCore {
 public:
  OneCore() {
    ok_ = sched_getaffinity(0, sizeof(saved_), &saved_) == 0;
    if (!ok_) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &one);
        break;
      }
    ok_ = sched_setaffinity(0, sizeof(one), &one) == 0;
  }
  ~OneCore() {
    if (ok_) sched_setaffinity(0, sizeof(saved_), &saved_);
  }
  OneCore(const OneCore&) = delete;
  OneCore& operator=(const OneCore&) = delete;
  bool ok() const { return ok_; }

 private:
  cpu_set_t saved_;
  bool ok_ = false;
};

inline void PrintRatios(const char* what, const Ratios& ratios, int ourThreads, int peerThreads, double target) {
  std::printf("%s: our time / peer time min %.2f median %.2f (target at most %.2f) threads ours %d peer %d\n", what,
              ratios.min, ratios.median, target, ourThreads, peerThreads);
}

}  // namespace bench
