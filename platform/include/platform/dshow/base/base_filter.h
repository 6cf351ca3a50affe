// The base of every filter: state machine, clock, graph and pins.
#pragma once

#include <platform/dshow/filter.h>

#include <atomic>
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
  std::recursive_mutex& Lock() { return lock_; }
  FILTER_STATE State() const { return state_.load(); }
  // The clock time of stream time zero, from the last Run.
  REFERENCE_TIME StartTime() const { return start_.load(); }
  // Changes only while stopped, so streaming may use it without a reference.
  IReferenceClock* Clock() const { return clock_; }

 protected:
  // Pins are members of the derived filter; it lists them once, in order.
  void AddPin(BasePin* pin);
  // Called under the lock right after the state changed, before Stop waits
  // for the streaming threads: wake whatever a streaming thread waits on.
  virtual void StateChanged() {}
  // False while a transition is still under way (GetState then says so).
  virtual bool TransitionComplete() { return true; }

 private:
  CLSID clsid_;
  std::recursive_mutex lock_;
  std::atomic<FILTER_STATE> state_{State_Stopped};
  std::atomic<REFERENCE_TIME> start_{0};
  IReferenceClock* clock_ = nullptr;
  IFilterGraph* graph_ = nullptr;  // not referenced: the graph holds us
  std::u16string name_;
  std::vector<BasePin*> pins_;
};
