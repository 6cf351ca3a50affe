/*
 * Reads the calling thread's affinity mask, narrows it to the lowest allowed core and restores the
 * saved mask on destruction.
 */
#include "support/one_core.h"

int AllowedCores() {
  cpu_set_t set;
  return sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 1;
}

OneCore::OneCore() {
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

OneCore::~OneCore() {
  // Without a successful pin there is nothing to undo.
  if (ok_) sched_setaffinity(0, sizeof(saved_), &saved_);
}
