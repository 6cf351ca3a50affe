/*
 * Takes the place of the C allocation functions for the whole process, adding one to a shared
 * counter per call before glibc's allocator does the work, so glibc's own free still fits the
 * blocks.
 */
#include "allocation_counter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

extern "C" {
// Calling malloc by its public name from the wrappers would recurse without end.
void* __libc_malloc(size_t bytes);
void* __libc_calloc(size_t count, size_t bytes);
void* __libc_realloc(void* block, size_t bytes);
void* __libc_memalign(size_t alignment, size_t bytes);
}

namespace {
// Constant-initialised, so allocations made by static constructors before main are counted too.
std::atomic<uint64_t> g_allocations{0};
void Count() {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

uint64_t AllocationCount() {
  return g_allocations.load(std::memory_order_relaxed);
}

// operator new ends up here too, so C++ allocations are counted as well.
extern "C" {
void* malloc(size_t bytes) {
  Count();
  return __libc_malloc(bytes);
}
void* calloc(size_t count, size_t bytes) {
  Count();
  return __libc_calloc(count, bytes);
}
// Counts one per call, even when the block is resized in place.
void* realloc(void* block, size_t bytes) {
  Count();
  return __libc_realloc(block, bytes);
}
void* aligned_alloc(size_t alignment, size_t bytes) {
  Count();
  return __libc_memalign(alignment, bytes);
}
void* memalign(size_t alignment, size_t bytes) {
  Count();
  return __libc_memalign(alignment, bytes);
}
int posix_memalign(void** block, size_t alignment, size_t bytes) {
  Count();
  void* p = __libc_memalign(alignment, bytes);
  // Failure is told by the return value, and *block stays untouched.
  if (!p) return ENOMEM;
  *block = p;
  return 0;
}
}
