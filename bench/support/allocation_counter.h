// Counts every heap allocation of the process (all threads), by standing in
// front of the C library's allocator.
#pragma once

#include <cstdint>

uint64_t AllocationCount();
