// Setting streams up, playing and stopping them.
#pragma once

#include "core/stream_data.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

// The stream's stopped flag: written by the stop thread while the host's
// thread reads it, so every access is atomic.
inline std::atomic_ref<int> Stopped(StreamData& stream) {
  return std::atomic_ref<int>(stream.stopped);
}

// The procedure of the thread that StopVideo starts: stops the graph, then
// destroys the frame buffers and closes the AVI inputs, and sets *done
// (a pointer to int, may be null) to 1; to -1 when the graph does not stop,
// the streams then playing on. Ends with 1, or 0 when nothing was torn down.
DWORD StopThread(LPVOID done);

// Returns once every stop thread that StopVideo has started has ended.
void WaitForStopThreads();

// Returns once the stop that `done` was handed to (StopVideo's flag) has
// ended: *done is no longer 0; false when `limit` (when given) passed first.
bool WaitForStopDone(const int* done, std::optional<std::chrono::milliseconds> limit = std::nullopt);

// Wakes WaitForStreams: a stream's counter was moved, streams stopped or
// started playing, or a player was told to stop.
void StreamsChanged();
// Whether a stream counts as stopped, read without a lock: for the tests of
// WaitForStreams, which run under its lock.
bool StreamStopped(int iSource);
// Waits until `done` holds, testing it at every StreamsChanged; false when
// `limit` (when given) passed first.
bool WaitForStreams(const std::function<bool()>& done,
                    std::optional<std::chrono::milliseconds> limit = std::nullopt);
// True once `count` calls are blocked in WaitForStreams, so that a test acts
// only once a player's thread has come to its wait; false when `limit`
// passed first.
bool AwaitStreamWaiters(int count, std::chrono::milliseconds limit);

// Stops, plays, set-ups and repositionings never overlap: a second stop
// thread, or a PlayVideo that did not wait for the stop's flag, waits for the
// stop in progress instead of racing it over the buffers and inputs.
[[nodiscard]] std::unique_lock<std::mutex> SerialStreamControl();

// Set-up calls rebuild a stream's chain, buffer or input, which must not
// happen while it plays: true (logged, naming the call) when it does.
bool RefusedWhilePlaying(const char* call, int iSource);
