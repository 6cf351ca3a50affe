/*
 * Queues events under one mutex and wakes waiters through one condition variable. Post adds events
 * and Get takes them off in order, while completion_ separately remembers the first event that
 * ended the current run, so WaitForCompletion works whether or not that event has been taken. A
 * queued event holds a reference to the interface it names; Get passes that reference to its
 * caller, who gives it back through FreeParams.
 */
#include "graph_event_queue.h"

#include <chrono>

namespace {

// The IUnknown an event names, which the queue keeps a reference to: the
// lost device, the filter whose stream failed; null for other events.
IUnknown* HeldInterface(long code, LONG_PTR p1, LONG_PTR p2) {
  if (code == EC_DEVICE_LOST) return reinterpret_cast<IUnknown*>(p1);
  if (code == EC_ERRORABORT) return reinterpret_cast<IUnknown*>(p2);
  return nullptr;
}

bool EndsRun(long code) {
  return code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT;
}

}  // namespace

GraphEventQueue::~GraphEventQueue() {
  // Events nobody took still hold their references.
  for (const Event& event : events_) FreeParams(event.code, event.p1, event.p2);
}

void GraphEventQueue::BeginRun(int renderers) {
  std::lock_guard guard(mutex_);
  running_ = true;
  renderersLeft_ = renderers;
  completion_ = 0;
}

void GraphEventQueue::Stopped() {
  {
    std::lock_guard guard(mutex_);
    running_ = false;
  }
  changed_.notify_all();
}

void GraphEventQueue::QueueLocked(const Event& event) {
  // Taken before Post returns, so the poster may release its own reference afterwards.
  if (IUnknown* held = HeldInterface(event.code, event.p1, event.p2)) held->AddRef();
  events_.push_back(event);
  // The first ending of a run wins: an EC_USERABORT after an EC_COMPLETE is queued but leaves
  // completion_ as it was.
  if (running_ && completion_ == 0 && EndsRun(event.code)) completion_ = event.code;
}

void GraphEventQueue::Restarted() {
  std::lock_guard guard(mutex_);
  completion_ = 0;
}

HRESULT GraphEventQueue::Post(long code, LONG_PTR p1, LONG_PTR p2) {
  {
    std::lock_guard guard(mutex_);
    // With two renderers, the first report lowers renderersLeft_ from 2 to 1 and queues nothing;
    // the second brings it to 0 and queues the graph's event.
    if (code == EC_COMPLETE) {
      // Only the last renderer of a run completes the graph; a renderer that
      // reports outside a run (or once too often) is not counted.
      if (!running_ || renderersLeft_ == 0 || --renderersLeft_ > 0) return S_OK;
      QueueLocked({EC_COMPLETE, S_OK, 0});
    } else {
      QueueLocked({code, p1, p2});
    }
  }
  // Callers of Get and of WaitForCompletion share changed_, so waking just one thread could pick
  // one whose condition does not hold.
  changed_.notify_all();
  return S_OK;
}

template <class Done>
bool GraphEventQueue::WaitLocked(std::unique_lock<std::mutex>& guard, long msTimeout, Done done) {
  if (msTimeout < 0 || static_cast<DWORD>(msTimeout) == INFINITE) {
    changed_.wait(guard, done);
    return true;
  }
  return changed_.wait_for(guard, std::chrono::milliseconds(msTimeout), done);
}

HRESULT GraphEventQueue::Get(long* code, LONG_PTR* p1, LONG_PTR* p2, long msTimeout) {
  if (!code || !p1 || !p2) return E_POINTER;
  std::unique_lock guard(mutex_);
  if (!WaitLocked(guard, msTimeout, [this] { return !events_.empty(); })) {
    *code = 0;
    *p1 = *p2 = 0;
    return E_ABORT;
  }
  const Event event = events_.front();
  events_.pop_front();
  *code = event.code;
  *p1 = event.p1;
  *p2 = event.p2;
  return S_OK;
}

HRESULT GraphEventQueue::WaitForCompletion(long msTimeout, long* code) {
  if (!code) return E_POINTER;
  std::unique_lock guard(mutex_);
  WaitLocked(guard, msTimeout, [this] { return completion_ != 0 || !running_; });
  *code = completion_;
  // Checked before running_, so a run that ended and was then stopped still reports how it ended.
  if (completion_ != 0) return S_OK;
  return running_ ? E_ABORT : VFW_E_WRONG_STATE;
}

HRESULT GraphEventQueue::FreeParams(long code, LONG_PTR p1, LONG_PTR p2) {
  if (IUnknown* held = HeldInterface(code, p1, p2)) held->Release();
  return S_OK;
}
