// The base of every filter: state machine, clock, graph and pins.
#pragma once

#include <platform/dshow/events.h>
#include <platform/dshow/filter.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

class BasePin;

class BaseFilter : public ComObject<IBaseFilter> {
 public:
  explicit BaseFilter(const CLSID& clsid);
  ~BaseFilter() override;

  // IPersist
  HRESULT GetClassID(CLSID* clsid) override;
  // IMediaFilter
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME tStart) override;
  HRESULT GetState(DWORD milliseconds, FILTER_STATE* state) override;
  HRESULT SetSyncSource(IReferenceClock* clock) override;
  HRESULT GetSyncSource(IReferenceClock** clock) override;
  // IBaseFilter
  HRESULT EnumPins(IEnumPins** enumerator) override;
  HRESULT FindPin(LPCWSTR id, IPin** pin) override;
  HRESULT QueryFilterInfo(FILTER_INFO* info) override;
  HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;

  // The lock of state changes and connections; streaming never takes it.
  // Not re-entrant: what runs under it (the hooks below, a pin's connection
  // callbacks) must not call the filter's locking methods again.
  std::mutex& Lock() { return lock_; }
  FILTER_STATE State() const { return state_.load(); }
  // The clock time of stream time zero, from the last Run.
  REFERENCE_TIME StartTime() const { return start_.load(); }
  // Changes only while stopped, so streaming may use it without a reference.
  IReferenceClock* Clock() const { return clock_; }
  // Posts an event to the graph the filter has joined: S_FALSE, and nothing
  // posted, when it is in none. Safe on any thread at any time; it takes
  // neither the graph's locks nor the filter's.
  HRESULT NotifyEvent(long code, LONG_PTR p1, LONG_PTR p2);

 protected:
  // Pins are members of the derived filter; it lists them once, in order.
  void AddPin(BasePin* pin);
  // Called under the lock as a stopped filter pauses, before its pins are
  // active and anything streams: a failure leaves it stopped.
  virtual HRESULT Starting() { return S_OK; }
  // Called under the lock right after the state changed, before Stop waits
  // for the streaming threads: wake whatever a streaming thread waits on.
  virtual void StateChanged() {}
  // False while a transition is still under way (GetState then says so).
  // Called under the lock of GetState's wait, so it takes no lock that is
  // held where TransitionChanged is called.
  virtual bool TransitionComplete() { return true; }
  // What TransitionComplete tests may have changed: wakes GetState.
  void TransitionChanged();
  // Called under the lock at the end of a stop, once every streaming thread
  // has left the filter.
  virtual void Stopped() {}

 private:
  HRESULT PauseLocked();

  CLSID clsid_;
  std::mutex lock_;
  std::atomic<FILTER_STATE> state_{State_Stopped};
  std::atomic<REFERENCE_TIME> start_{0};
  IReferenceClock* clock_ = nullptr;
  // Below every other lock, so that streaming threads may take it: guards
  // the graph, its event sink and our name in it. Nothing is called under it
  // but the sink and the graph's AddRef.
  std::mutex graphLock_;
  IFilterGraph* graph_ = nullptr;  // not referenced: the graph holds us
  IMediaEventSink* sink_ = nullptr;  // the graph's, not referenced either
  std::u16string name_;
  std::vector<BasePin*> pins_;
  // Below every other lock: GetState waits here for its transition.
  std::mutex transitionLock_;
  std::condition_variable transitionChanged_;
};
