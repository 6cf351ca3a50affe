// The filter graph object: the filters it holds under their names, the
// connections it builds between them, the clock and the state that media
// control moves all of them through together, and the media seeking it
// forwards to the seekable filters, and the queue of the events its filters
// post.
//
// Lock order, outermost first; a thread holding one lock takes only locks
// further down the list:
//   1. the graph's state-change lock (stateChangeLock_): one state change,
//      reposition or topology change at a time
//   2. the graph's lock (lock_): membership, state and times; never held
//      while a filter changes state
//   3. a filter's lock (BaseFilter::Lock), upstream before downstream
//   4. a pin's stream lock (held while a sample is received)
//   5. a pool's or a source stream's mutex, a renderer's mutex
//   6. a filter's hold on its graph (the lock behind NotifyEvent and
//      QueryFilterInfo), then the graph's event queue
// A streaming thread never takes locks 1 or 3, and lock 2 is never held while
// filters change state: a streaming thread may post an event or call into
// the graph while a state change waits for it to end.
#pragma once

#include "graph_event_queue.h"

#include <platform/com_ptr.h>
#include <platform/dshow.h>

#include <mutex>
#include <string>
#include <vector>

class FilterGraph
    : public ComObject<IGraphBuilder, IMediaControl, IMediaSeeking, IMediaEventEx, IMediaEventSink, IGraphClock> {
 public:
  FilterGraph();
  ~FilterGraph() override;

  // IFilterGraph
  HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) override;
  HRESULT RemoveFilter(IBaseFilter* filter) override;
  HRESULT EnumFilters(IEnumFilters** enumerator) override;
  HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) override;
  HRESULT ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* type) override;
  HRESULT Reconnect(IPin* pin) override;
  HRESULT Disconnect(IPin* pin) override;
  HRESULT SetDefaultSyncSource() override;

  // IGraphClock
  HRESULT SetGraphClock(IReferenceClock* clock) override;

  // IGraphBuilder
  HRESULT Connect(IPin* output, IPin* input) override;
  HRESULT Render(IPin* output) override;
  HRESULT AddSourceFilter(LPCWSTR fileName, LPCWSTR name, IBaseFilter** filter) override;

  // IMediaControl
  HRESULT Run() override;
  HRESULT Pause() override;
  HRESULT Stop() override;
  HRESULT GetState(LONG milliseconds, OAFilterState* state) override;

  // IMediaSeeking
  HRESULT GetCapabilities(DWORD* capabilities) override;
  HRESULT CheckCapabilities(DWORD* capabilities) override;
  HRESULT IsFormatSupported(const GUID* format) override;
  HRESULT QueryPreferredFormat(GUID* format) override;
  HRESULT GetTimeFormat(GUID* format) override;
  HRESULT IsUsingTimeFormat(const GUID* format) override;
  HRESULT SetTimeFormat(const GUID* format) override;
  HRESULT GetDuration(LONGLONG* duration) override;
  HRESULT GetStopPosition(LONGLONG* stop) override;
  HRESULT GetCurrentPosition(LONGLONG* current) override;
  HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                            const GUID* sourceFormat) override;
  HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override;
  HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override;
  HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
  HRESULT SetRate(double rate) override;
  HRESULT GetRate(double* rate) override;
  HRESULT GetPreroll(LONGLONG* preroll) override;

  // IMediaEvent
  HRESULT GetEvent(long* code, LONG_PTR* p1, LONG_PTR* p2, long msTimeout) override;
  HRESULT WaitForCompletion(long msTimeout, long* code) override;
  HRESULT FreeEventParams(long code, LONG_PTR p1, LONG_PTR p2) override;

  // IMediaEventSink
  HRESULT Notify(long code, LONG_PTR p1, LONG_PTR p2) override;

 private:
  using SeekableFilters = std::vector<ComPtr<IMediaSeeking>>;
  struct Member {
    IBaseFilter* filter;
    std::u16string name;
  };

  // Under lock_.
  bool NameTaken(const std::u16string& name) const;
  bool Contains(IBaseFilter* filter) const;
  HRESULT AddFilterLocked(IBaseFilter* filter, LPCWSTR name);
  // Filters in the order state changes reach them: every filter before the
  // filters upstream of it, so that no filter sends samples into a filter
  // that is not ready; unconnected filters newest first.
  std::vector<ComPtr<IBaseFilter>> StateChangeOrder() const;
  SeekableFilters SeekablesLocked() const;

  // Takes lock_: VFW_E_NOT_STOPPED unless stopped, VFW_E_NOT_IN_GRAPH unless
  // both pins' filters are members, VFW_E_INVALID_DIRECTION unless `output`
  // is an output and `input` an input.
  HRESULT CheckConnection(IPin* output, IPin* input) const;
  FILTER_STATE CurrentState() const;

  // Takes stateChangeLock_ for one transition.
  HRESULT ChangeState(FILTER_STATE target);
  // Under stateChangeLock_; the filters change state without lock_.
  HRESULT Transition(FILTER_STATE target);
  static HRESULT ApplyToAll(const std::vector<ComPtr<IBaseFilter>>& filters, FILTER_STATE target,
                            REFERENCE_TIME start);
  // Intelligent connect, `depth` filters deep so far.
  HRESULT ConnectThrough(IPin* output, IPin* input, int depth);
  // Adds a new instance of a registered filter under its registered name.
  HRESULT AddRegistered(const FilterRegistration& registration, IBaseFilter** filter);
  // Disconnects every pin of the filter and its peers, then removes it.
  void Discard(IBaseFilter* filter);

  // The seekable filters.
  SeekableFilters Seekables() const;
  // Under stateChangeLock_: applies a seeking change to every seekable
  // filter. When it `restarts` the streams (a seek or a rate change begins a
  // new segment) the graph is paused meanwhile and stream time starts afresh.
  HRESULT Reposition(HRESULT (*change)(IMediaSeeking*, void*), void* context, bool restarts);

  std::mutex stateChangeLock_;
  mutable std::mutex lock_;
  std::vector<Member> members_;
  FILTER_STATE state_ = State_Stopped;
  IReferenceClock* clock_;          // under lock_
  // The clock's time now; the caller holds lock_.
  REFERENCE_TIME ClockTime() const;
  REFERENCE_TIME start_ = 0;       // clock time of stream time zero while running
  REFERENCE_TIME streamTime_ = 0;  // stream time reached when paused
  GUID timeFormat_ = TIME_FORMAT_MEDIA_TIME;
  double rate_ = 1.0;
  GraphEventQueue events_;
};
