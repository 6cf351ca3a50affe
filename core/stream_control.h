// Setting streams up, playing and stopping them.
#pragma once

#include "core/stream_data.h"

#include <atomic>

// The stream's stopped flag: written by the stop thread while the host's
// thread reads it, so every access is atomic.
inline std::atomic_ref<int> Stopped(StreamData& stream) {
  return std::atomic_ref<int>(stream.stopped);
}

// The procedure of the thread that StopVideo starts: stops the graph, then
// destroys the frame buffers and closes the AVI inputs, and sets *done
// (a pointer to int, may be null) to 1. Ends with 1, or 0 when nothing was
// torn down.
DWORD StopThread(LPVOID done);
