// The cores this process may run on: as many threads as FFmpeg should use.
#pragma once

#include <sched.h>

#include <algorithm>

inline int UsableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}
