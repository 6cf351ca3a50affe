/*
 * Threads as waitable objects. The creator and the detached thread share one object: the thread
 * records its id, runs the start routine, abandons its mutexes and then publishes the exit code,
 * which ends the waits. One condition variable announces both the id and the end, so a wait has to
 * test its own condition after a wakeup.
 */
#include "kernel_object.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace {

class ThreadObject : public KernelObject {
 public:
  DWORD Wait(DWORD milliseconds) override {
    std::unique_lock guard(lock_);
    return WaitWithLimit(finished_, guard, milliseconds, [this] { return done_; }) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
  }
  void Finish(DWORD exitCode) {
    {
      std::lock_guard guard(lock_);
      exitCode_ = exitCode;
      done_ = true;
    }
    finished_.notify_all();
  }
  DWORD ExitCode() {
    std::lock_guard guard(lock_);
    return done_ ? exitCode_ : STILL_ACTIVE;
  }
  void SetId(DWORD id) {
    {
      std::lock_guard guard(lock_);
      id_ = id;
    }
    finished_.notify_all();
  }
  DWORD AwaitId() {
    std::unique_lock guard(lock_);
    finished_.wait(guard, [this] { return id_ != 0; });
    return id_;
  }

 private:
  std::mutex lock_;
  std::condition_variable finished_;
  bool done_ = false;
  DWORD exitCode_ = STILL_ACTIVE;
  DWORD id_ = 0;
};

}  // namespace

DWORD GetCurrentThreadId() {
  // Asked of the kernel once per thread. The id is not 0, which lets 0 mean "no owner" in a mutex
  // and "not known yet" in a ThreadObject.
  thread_local const DWORD id = static_cast<DWORD>(syscall(SYS_gettid));
  return id;
}

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD,
                    DWORD* threadId) {
  if (!start) return nullptr;
  auto object = std::make_shared<ThreadObject>();
  try {
    // The thread keeps its object until it has finished, whether or not the
    // creator closes the handle first.
    std::thread([object, start, parameter] {
      object->SetId(GetCurrentThreadId());
      DWORD exitCode = start(parameter);
      // Must come before Finish, so that whoever waited for this thread finds its mutexes
      // abandoned, not still owned.
      AbandonMutexesOfThisThread();
      object->Finish(exitCode);
    }).detach();
  } catch (const std::system_error&) {
    return nullptr;
  }
  if (threadId) *threadId = object->AwaitId();
  return InsertHandle(object);
}

BOOL GetExitCodeThread(HANDLE handle, DWORD* exitCode) {
  auto object = LookUpHandle(handle);
  auto* thread = dynamic_cast<ThreadObject*>(object.get());
  if (!thread || !exitCode) return FALSE;
  *exitCode = thread->ExitCode();
  return TRUE;
}
