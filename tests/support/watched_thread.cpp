#include "support/watched_thread.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <string>

namespace {

enum class Seen { kRunning, kInFutexWait, kEnded };

// What the thread does, as the kernel shows it: the number and arguments of
// the system call it sleeps in, or "running".
Seen Look(pid_t id) {
  std::ifstream file("/proc/self/task/" + std::to_string(id) + "/syscall");
  long number = -1;
  if (!(file >> number)) return file.is_open() ? Seen::kRunning : Seen::kEnded;
  if (number != SYS_futex) return Seen::kRunning;
  std::string address, operation;
  file >> address >> operation;
  const long command = std::strtol(operation.c_str(), nullptr, 16) & FUTEX_CMD_MASK;
  return command == FUTEX_WAIT || command == FUTEX_WAIT_BITSET ? Seen::kInFutexWait : Seen::kRunning;
}

}  // namespace

WatchedThread::WatchedThread(std::function<void()> body) {
  std::promise<pid_t> started;
  auto id = started.get_future();
  thread_ = std::thread([body = std::move(body), started = std::move(started)]() mutable {
    started.set_value(static_cast<pid_t>(syscall(SYS_gettid)));
    body();
  });
  id_ = id.get();
}

WatchedThread::~WatchedThread() { Join(); }

void WatchedThread::Join() {
  if (thread_.joinable()) thread_.join();
}

// The kernel tells no one when a thread goes to sleep, so this looks again
// until it has; how long that takes decides nothing.
bool WatchedThread::AwaitBlocked() const {
  for (;;) {
    switch (Look(id_)) {
      case Seen::kInFutexWait:
        return true;
      case Seen::kEnded:
        return false;
      case Seen::kRunning:
        std::this_thread::yield();
    }
  }
}
