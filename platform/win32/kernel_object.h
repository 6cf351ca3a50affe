// Handles of waitable objects: a table from handle to object, so that a
// wait on a closed or made-up handle fails instead of touching freed memory.
#pragma once

#include <platform/win32.h>

#include <memory>

class KernelObject {
 public:
  virtual ~KernelObject() = default;
  // WAIT_OBJECT_0, WAIT_ABANDONED or WAIT_TIMEOUT.
  virtual DWORD Wait(DWORD milliseconds) = 0;
};

HANDLE InsertHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> LookUpHandle(HANDLE handle);

#include <chrono>
#include <condition_variable>
#include <mutex>

// Waits on cv until ready() holds or the time limit passes; INFINITE waits
// for good. Returns whether ready() holds.
template <class Predicate>
bool WaitWithLimit(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, DWORD milliseconds,
                   Predicate ready) {
  if (milliseconds == INFINITE) {
    cv.wait(lock, ready);
    return true;
  }
  return cv.wait_for(lock, std::chrono::milliseconds(milliseconds), ready);
}

// Called as a thread ends: every mutex it still owns becomes abandoned.
void AbandonMutexesOfThisThread();
