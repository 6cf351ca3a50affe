/*
 * Samples the CPU clocks of the process's threads from a helper thread and sums them up when the
 * watch finishes. The constructor takes a baseline before the helper starts; Stop joins it and
 * takes a last sample, and Finish computes from the table. mutex_ guards the table, while the
 * atomics at file level let SamplerCpuSeconds read the helper's clock from outside the watch.
 */
#include "support/thread_use.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace {

constexpr auto kSampleEvery = std::chrono::milliseconds(5);

double Seconds(clockid_t clock) {
  timespec now;
  if (clock_gettime(clock, &now) != 0) return -1;
  return now.tv_sec + now.tv_nsec * 1e-9;
}

// The CPU clock of any thread of this process, from its id: the kernel's
// encoding of a per-thread scheduler clock, the value pthread_getcpuclockid
// gives for a pthread_t.
clockid_t ThreadCpuClock(pid_t tid) {
  // For tid 100, ~100 is -101, shifted -808, and with the low bits set -802.
  return static_cast<clockid_t>((~tid << 3) | 6);
}

// The running sampler's CPU clock. One watch runs at a time.
std::atomic<bool> g_samplerRunning{false};
std::atomic<clockid_t> g_samplerClock{};

pid_t ParseTid(const char* name) {
  pid_t tid = 0;
  for (; *name >= '0' && *name <= '9'; ++name) tid = tid * 10 + (*name - '0');
  // Names that are not all digits, such as "." and "..", give 0, which Sample skips.
  return *name ? 0 : tid;
}

}  // namespace

double SamplerCpuSeconds() {
  return g_samplerRunning ? std::max(Seconds(g_samplerClock), 0.0) : 0;
}

ThreadWatch::ThreadWatch() {
  taskDir_ = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  startWall_ = Seconds(CLOCK_MONOTONIC);
  startProcessCpu_ = Seconds(CLOCK_PROCESS_CPUTIME_ID);
  // Threads already alive get their present CPU time as the start, so earlier work is not charged
  // to this side.
  Sample(true);
  sampler_ = std::thread([this] {
    {
      // The id is stored before the first sample in this thread, so the sampler never lists
      // itself.
      std::lock_guard guard(mutex_);
      samplerTid_ = gettid();
    }
    while (!stop_.load()) {
      Sample(false);
      std::this_thread::sleep_for(kSampleEvery);
    }
    std::lock_guard guard(mutex_);
    samplerCpu_ = Seconds(CLOCK_THREAD_CPUTIME_ID);
  });
  clockid_t clock;
  if (pthread_getcpuclockid(sampler_.native_handle(), &clock) == 0) {
    // The clock is stored before the flag, so a reader that sees the flag set finds a valid clock.
    g_samplerClock = clock;
    g_samplerRunning = true;
  }
}

ThreadWatch::~ThreadWatch() {
  Stop();
  if (taskDir_ >= 0) close(taskDir_);
}

// Reads the task folder with getdents64 into a buffer on the stack: no
// opendir, no heap.
void ThreadWatch::Sample(bool atStart) {
  std::lock_guard guard(mutex_);
  // Without the rewind, a second listing would begin at the end of the folder and find nothing.
  if (taskDir_ < 0 || lseek(taskDir_, 0, SEEK_SET) != 0) return;
  alignas(dirent64) char entries[16384];
  int live = 0;
  for (ssize_t got; (got = getdents64(taskDir_, entries, sizeof entries)) > 0;) {
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
      at += entry->d_reclen;
      const pid_t tid = ParseTid(entry->d_name);
      if (tid <= 0 || tid == samplerTid_) continue;
      const double cpu = Seconds(ThreadCpuClock(tid));
      if (cpu < 0) continue;  // ended since the listing
      ++live;
      Seen* seen = std::find_if(seen_.begin(), seen_.begin() + seenCount_, [&](const Seen& s) { return s.tid == tid; });
      if (seen == seen_.begin() + seenCount_) {
        // With the table full, a new thread still counts as live but cannot count as busy.
        if (seenCount_ == kMostThreads) continue;
        *seen = Seen{tid, atStart ? cpu : 0, cpu};
        ++seenCount_;
      }
      seen->lastCpu = cpu;
    }
  }
  live_ = std::max(live_, live);
}

// Lowers the flag before the join, so that nobody is sent to the clock of an ended thread. Must be
// called without mutex_, which the sampler needs in order to end. A second call, as from the
// destructor after Finish, does nothing.
void ThreadWatch::Stop() {
  if (!sampler_.joinable()) return;
  g_samplerRunning = false;
  stop_ = true;
  sampler_.join();
  Sample(false);
}

ThreadUse ThreadWatch::Finish() {
  Stop();
  std::lock_guard guard(mutex_);
  const double wall = Seconds(CLOCK_MONOTONIC) - startWall_;
  ThreadUse use;
  use.live = live_;
  for (int i = 0; i < seenCount_; ++i)
    if (seen_[i].lastCpu - seen_[i].startCpu >= 0.01 * wall) ++use.busy;
  use.cpuPerWall = (Seconds(CLOCK_PROCESS_CPUTIME_ID) - startProcessCpu_ - samplerCpu_) / wall;
  return use;
}
