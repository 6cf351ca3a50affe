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

// Threads for a libavcodec decoder: the usable cores, at most the 16 that
// libavcodec takes for one. Under the thread sanitizer, one: frame and slice
// threads hand work on through atomics that it cannot see in the
// uninstrumented library, so it checks our own threads with decoders that
// have none.
inline int DecoderThreads() {
#ifdef __SANITIZE_THREAD__
  return 1;
#else
  return std::min(UsableCores(), 16);
#endif
}
