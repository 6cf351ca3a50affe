// The filter graph object: the filters it holds under their names, the
// connections it builds between them, the clock and the state that media
// control moves all of them through together, and the media seeking it
// forwards to the seekable filters.
#pragma once

#include <platform/dshow.h>

#include <mutex>
#include <string>
#include <vector>

class FilterGraph : public ComObject<IGraphBuilder, IMediaControl, IMediaSeeking> {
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

 private:
  struct Member {
    IBaseFilter* filter;
    std::u16string name;
  };

  bool NameTaken(const std::u16string& name) const;
  bool Contains(IBaseFilter* filter) const;
  // Filters in the order state changes reach them: every filter before the
  // filters upstream of it, so that no filter sends samples into a filter
  // that is not ready; unconnected filters newest first.
  std::vector<IBaseFilter*> StateChangeOrder() const;
  HRESULT ChangeState(FILTER_STATE target);
  HRESULT ApplyToAll(FILTER_STATE target, REFERENCE_TIME start);
  // Intelligent connect, `depth` filters deep so far.
  HRESULT ConnectThrough(IPin* output, IPin* input, int depth);
  // Adds a new instance of a registered filter under its registered name.
  HRESULT AddRegistered(const FilterRegistration& registration, IBaseFilter** filter);
  // Disconnects every pin of the filter and its peers, then removes it.
  void Discard(IBaseFilter* filter);

  // The seekable filters, each with a reference the caller releases.
  std::vector<IMediaSeeking*> Seekables() const;
  // Applies a seeking change to every seekable filter. When it `restarts`
  // the streams (a seek or a rate change begins a new segment) the graph is
  // paused meanwhile and stream time starts afresh.
  HRESULT Reposition(HRESULT (*change)(IMediaSeeking*, void*), void* context, bool restarts);

  mutable std::recursive_mutex lock_;
  std::vector<Member> members_;
  FILTER_STATE state_ = State_Stopped;
  IReferenceClock* clock_;
  REFERENCE_TIME start_ = 0;       // clock time of stream time zero while running
  REFERENCE_TIME streamTime_ = 0;  // stream time reached when paused
  GUID timeFormat_ = TIME_FORMAT_MEDIA_TIME;
  double rate_ = 1.0;
};
