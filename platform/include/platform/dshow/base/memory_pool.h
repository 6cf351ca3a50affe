// The sample pool of output pins.
#pragma once

#include <platform/dshow/samples.h>

// A pool of `cBuffers` samples of `cbBuffer` bytes, allocated in SetProperties.
// Samples carry no per-use allocation: they return to the pool when released.
IMemAllocator* CreateMemoryPool();
