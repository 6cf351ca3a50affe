// The filter graph's event queue: the events filters post, in order, and the
// completion of the current run that WaitForCompletion waits for.
#pragma once

#include <platform/dshow.h>

#include <condition_variable>
#include <deque>
#include <mutex>

class GraphEventQueue {
 public:
  GraphEventQueue() = default;
  GraphEventQueue(const GraphEventQueue&) = delete;
  GraphEventQueue& operator=(const GraphEventQueue&) = delete;
  ~GraphEventQueue();

  // A run begins: `renderers` renderers must each report EC_COMPLETE before
  // the graph does, and the completion of an earlier run is forgotten.
  void BeginRun(int renderers);
  // The graph stopped: waiters for completion give up.
  void Stopped();
  // A seek or rate change plays the media anew: how the run ended so far no
  // longer holds.
  void Restarted();

  // IMediaEventSink::Notify. A renderer's EC_COMPLETE is counted; the last
  // one of a run queues the graph's own.
  HRESULT Post(long code, LONG_PTR p1, LONG_PTR p2);
  HRESULT Get(long* code, LONG_PTR* p1, LONG_PTR* p2, long msTimeout);
  HRESULT WaitForCompletion(long msTimeout, long* code);
  static HRESULT FreeParams(long code, LONG_PTR p1, LONG_PTR p2);

 private:
  struct Event {
    long code;
    LONG_PTR p1;
    LONG_PTR p2;
  };
  void QueueLocked(const Event& event);
  // Waits on `changed_` until `done` holds or the timeout passes.
  template <class Done>
  bool WaitLocked(std::unique_lock<std::mutex>& guard, long msTimeout, Done done);

  // A leaf lock: nothing is called under it but AddRef on a posted IUnknown.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Event> events_;
  bool running_ = false;  // between BeginRun and Stopped
  int renderersLeft_ = 0;
  long completion_ = 0;  // how the current run ended, 0 while it goes on
};
