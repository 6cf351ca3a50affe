/*
 * Recursive mutexes that belong to a thread. A wait takes ownership and notes the mutex in a
 * thread-local list; as many releases as waits free it and drop the note. A thread that ends walks
 * its list, and a mutex it still owns is marked so that the next thread to take it gets
 * WAIT_ABANDONED, once.
 */
#include "kernel_object.h"

#include <algorithm>
#include <vector>

namespace {

class MutexObject : public KernelObject, public std::enable_shared_from_this<MutexObject> {
 public:
  DWORD Wait(DWORD milliseconds) override;
  BOOL Release();
  void Abandon(DWORD thread);

 private:
  std::mutex lock_;
  std::condition_variable released_;
  DWORD owner_ = 0;
  unsigned recursion_ = 0;
  bool abandoned_ = false;
};

// The mutexes the current thread owns, so that its end can abandon them.
struct OwnedMutexes {
  std::vector<std::weak_ptr<MutexObject>> mutexes;
  ~OwnedMutexes() { AbandonMutexesOfThisThread(); }
};
thread_local OwnedMutexes t_owned;

void Forget(MutexObject* mutex) {
  auto& list = t_owned.mutexes;
  list.erase(std::remove_if(list.begin(), list.end(),
                            [mutex](const std::weak_ptr<MutexObject>& w) {
                              auto held = w.lock();
                              return !held || held.get() == mutex;
                            }),
             list.end());
}

DWORD MutexObject::Wait(DWORD milliseconds) {
  const DWORD self = GetCurrentThreadId();
  std::unique_lock guard(lock_);
  // Tested before the wait below, which would otherwise have the owner wait for itself.
  if (owner_ == self) {
    ++recursion_;
    return WAIT_OBJECT_0;
  }
  if (!WaitWithLimit(released_, guard, milliseconds, [this] { return owner_ == 0; })) return WAIT_TIMEOUT;
  owner_ = self;
  recursion_ = 1;
  t_owned.mutexes.push_back(weak_from_this());
  if (abandoned_) {
    abandoned_ = false;
    return WAIT_ABANDONED;
  }
  return WAIT_OBJECT_0;
}

BOOL MutexObject::Release() {
  std::unique_lock guard(lock_);
  if (owner_ != GetCurrentThreadId()) return FALSE;
  // After two waits by the owner the count is 2: the first release leaves 1 and keeps the
  // ownership, the second reaches 0 and frees the mutex.
  if (--recursion_ > 0) return TRUE;
  owner_ = 0;
  guard.unlock();
  Forget(this);
  released_.notify_one();
  return TRUE;
}

void MutexObject::Abandon(DWORD thread) {
  {
    std::lock_guard guard(lock_);
    if (owner_ != thread) return;
    owner_ = 0;
    recursion_ = 0;
    abandoned_ = true;
  }
  released_.notify_one();
}

}  // namespace

void AbandonMutexesOfThisThread() {
  const DWORD self = GetCurrentThreadId();
  // Moved out first, so that the second call, from the destructor of t_owned after the explicit
  // one at the thread's end, finds nothing left.
  auto owned = std::move(t_owned.mutexes);
  t_owned.mutexes.clear();
  for (auto& weak : owned)
    if (auto mutex = weak.lock()) mutex->Abandon(self);
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR) {
  auto mutex = std::make_shared<MutexObject>();
  // The shared_ptr must exist by now, since Wait calls weak_from_this. Nobody else knows the mutex
  // yet, so a limit of 0 is enough.
  if (initialOwner) mutex->Wait(0);
  return InsertHandle(mutex);
}

BOOL ReleaseMutex(HANDLE handle) {
  auto object = LookUpHandle(handle);
  auto* mutex = dynamic_cast<MutexObject*>(object.get());
  return mutex ? mutex->Release() : FALSE;
}
