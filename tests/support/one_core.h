// Running a comparison on one core: pinning the calling thread, and the
// threads it starts later, to the first core the process may run on.
#pragma once

#include <sched.h>

// The cores the process may run on.
int AllowedCores();

// Pins the calling thread to one core while it lives and gives the previous
// cores back when it goes. Threads started before keep their cores.
class OneCore {
 public:
  OneCore();
  ~OneCore();
  OneCore(const OneCore&) = delete;
  OneCore& operator=(const OneCore&) = delete;

  // False when the thread could not be pinned: a one-core figure would lie.
  bool ok() const { return ok_; }

 private:
  cpu_set_t saved_;
  bool ok_ = false;
};
