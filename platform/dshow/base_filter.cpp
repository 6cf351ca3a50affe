/*
 * Runs the state machine of a filter and holds its pins, clock and graph. Stopped, paused and
 * running follow one another under lock_, and pins are activated or made inactive on the way.
 * GetState waits on a condition variable with a lock of its own, so it can wait while lock_ is
 * held elsewhere. The graph, its event sink and the filter's name have a third lock.
 */
#include "snapshot_enumerator.h"

#include <platform/com_ptr.h>
#include <platform/dshow_base.h>

#include <algorithm>
#include <chrono>

BaseFilter::BaseFilter(const CLSID& clsid) : clsid_(clsid) {}

BaseFilter::~BaseFilter() {
  SafeRelease(clock_);
}

// Kept without a reference: a pin's count is its filter's, so counting it here would keep the
// filter alive for ever. The order of adding is the order of enumeration and activation.
void BaseFilter::AddPin(BasePin* pin) {
  pins_.push_back(pin);
}

HRESULT BaseFilter::GetClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = clsid_;
  return S_OK;
}

HRESULT BaseFilter::Stop() {
  std::lock_guard guard(lock_);
  if (state_ == State_Stopped) return S_OK;
  // Set before the pins are made inactive: an input that is called from now on refuses the sample,
  // and Inactive then has only the call already inside to wait for.
  state_ = State_Stopped;
  StateChanged();
  TransitionChanged();
  // Outputs first: a source's thread ends and pools wake their waiters, then
  // the inputs wait for whatever thread is still inside them.
  for (BasePin* pin : pins_)
    if (pin->Direction() == PINDIR_OUTPUT) pin->Inactive();
  for (BasePin* pin : pins_)
    if (pin->Direction() == PINDIR_INPUT) pin->Inactive();
  Stopped();
  return S_OK;
}

HRESULT BaseFilter::Pause() {
  std::lock_guard guard(lock_);
  return PauseLocked();
}

HRESULT BaseFilter::PauseLocked() {
  if (state_ == State_Stopped) {
    // A failure here leaves the filter stopped with no pin activated.
    if (HRESULT hr = Starting(); FAILED(hr)) return hr;
    // Inputs first, so that a source thread started by an output finds them ready.
    for (PIN_DIRECTION direction : {PINDIR_INPUT, PINDIR_OUTPUT}) {
      for (BasePin* pin : pins_) {
        if (pin->Direction() != direction || !pin->IsConnected()) continue;
        HRESULT hr = pin->Active();
        if (FAILED(hr)) {
          // This reaches pins that were not activated too, so Inactive must bear being called on
          // them. state_ is still State_Stopped.
          for (BasePin* other : pins_) other->Inactive();
          return hr;
        }
      }
    }
  }
  state_ = State_Paused;
  StateChanged();
  TransitionChanged();
  return S_OK;
}

HRESULT BaseFilter::Run(REFERENCE_TIME tStart) {
  std::lock_guard guard(lock_);
  if (state_ == State_Stopped) {
    // A stopped filter passes through paused, so its pins are active before the start time is set,
    // and StateChanged is called twice.
    HRESULT hr = PauseLocked();
    if (FAILED(hr)) return hr;
  }
  start_ = tStart;
  state_ = State_Running;
  StateChanged();
  TransitionChanged();
  return S_OK;
}

HRESULT BaseFilter::GetState(DWORD milliseconds, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  std::unique_lock guard(transitionLock_);
  const auto complete = [&] { return TransitionComplete(); };
  bool done;
  // INFINITE is 0xFFFFFFFF, which taken as milliseconds would end the wait after about 49.7 days.
  if (milliseconds == INFINITE)
    transitionChanged_.wait(guard, complete), done = true;
  else
    done = transitionChanged_.wait_for(guard, std::chrono::milliseconds(milliseconds), complete);
  *state = state_.load();
  // The state is filled in even when the time runs out, and the intermediate code counts as
  // success: callers must compare with S_OK.
  return done ? S_OK : VFW_S_STATE_INTERMEDIATE;
}

void BaseFilter::TransitionChanged() {
  // Taking the lock, though nothing is written under it, keeps the wake-up from falling between a
  // waiter's test and its sleep, where it would be lost.
  std::lock_guard guard(transitionLock_);
  transitionChanged_.notify_all();
}

HRESULT BaseFilter::SetSyncSource(IReferenceClock* clock) {
  std::lock_guard guard(lock_);
  if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
  // The new clock is referenced before the old one is released, so setting the same clock again
  // cannot destroy it.
  if (clock) clock->AddRef();
  SafeRelease(clock_);
  clock_ = clock;
  return S_OK;
}

HRESULT BaseFilter::GetSyncSource(IReferenceClock** clock) {
  if (!clock) return E_POINTER;
  std::lock_guard guard(lock_);
  *clock = clock_;
  if (clock_) clock_->AddRef();
  return S_OK;
}

HRESULT BaseFilter::EnumPins(IEnumPins** enumerator) {
  if (!enumerator) return E_POINTER;
  std::vector<IPin*> pins(pins_.begin(), pins_.end());
  *enumerator = NewInterfaceEnumerator<IEnumPins>(pins);
  return *enumerator ? S_OK : E_OUTOFMEMORY;
}

HRESULT BaseFilter::FindPin(LPCWSTR id, IPin** pin) {
  if (!id || !pin) return E_POINTER;
  *pin = nullptr;
  for (BasePin* candidate : pins_) {
    // The id is the pin's name, the same text that QueryId gives out.
    if (candidate->Name() == id) {
      *pin = candidate;
      candidate->AddRef();
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

// Without the filter's lock: a streaming thread may ask while a state change
// waits for it.
HRESULT BaseFilter::QueryFilterInfo(FILTER_INFO* info) {
  if (!info) return E_POINTER;
  std::lock_guard guard(graphLock_);
  *info = FILTER_INFO{};
  // A longer name is cut, leaving one place for the terminating zero that the cleared structure
  // already holds.
  const size_t n = std::min<size_t>(name_.size(), MAX_FILTER_NAME - 1);
  std::copy_n(name_.begin(), n, info->achName);
  info->pGraph = graph_;
  if (graph_) graph_->AddRef();
  return S_OK;
}

HRESULT BaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
  // Kept without a reference, as the graph is.
  IMediaEventSink* sink = ComPtr<IFilterGraph>::Retain(graph).As<IMediaEventSink>().get();
  // Once the sink is gone no event of ours is still on its way to the graph.
  std::lock_guard guard(graphLock_);
  graph_ = graph;
  sink_ = sink;
  name_ = graph && name ? name : u"";
  return S_OK;
}

HRESULT BaseFilter::NotifyEvent(long code, LONG_PTR p1, LONG_PTR p2) {
  std::lock_guard guard(graphLock_);
  return sink_ ? sink_->Notify(code, p1, p2) : S_FALSE;
}
