// The cores this process may run on, which a container or the host's
// affinity may make far fewer than the machine has: what a codec sizes its
// threads by.
#pragma once

#include <sched.h>

#include <algorithm>

inline int UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}
