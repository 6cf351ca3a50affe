// The graph's media seeking: forwarded to every filter that can seek (a
// source with seeking capabilities); positions are read from the first.
#include "filter_graph.h"

#include <platform/dshow_base.h>

#include <algorithm>

// Must not be called with lock_ held; SetTimeFormat, which holds it, uses the locked variant. The
// result keeps its filters alive after the lock is released.
FilterGraph::SeekableFilters FilterGraph::Seekables() const {
  std::lock_guard guard(lock_);
  return SeekablesLocked();
}

FilterGraph::SeekableFilters FilterGraph::SeekablesLocked() const {
  SeekableFilters seekables;
  for (const Member& member : members_) {
    ComPtr<IMediaSeeking> seeking;
    if (FAILED(member.filter->QueryInterface(IID_IMediaSeeking, seeking.put_void()))) continue;
    DWORD capabilities = 0;
    // A filter may offer the interface and still have no capabilities at the moment, so the list
    // is built anew for each call. It follows the order of members_, which makes front() the
    // seekable filter added first.
    if (SUCCEEDED(seeking->GetCapabilities(&capabilities)) && capabilities) seekables.push_back(std::move(seeking));
  }
  return seekables;
}

HRESULT FilterGraph::GetCapabilities(DWORD* capabilities) {
  if (!capabilities) return E_POINTER;
  SeekableFilters seekables = Seekables();
  // The graph can do what all of its seekable streams can do.
  DWORD common = seekables.empty() ? 0 : ~DWORD{0};
  for (const ComPtr<IMediaSeeking>& seeking : seekables) {
    DWORD own = 0;
    // A filter that fails here leaves its mask at 0 and so clears the common one. Masks 7 and 3
    // together give 3.
    seeking->GetCapabilities(&own);
    common &= own;
  }
  *capabilities = common;
  return S_OK;
}

HRESULT FilterGraph::CheckCapabilities(DWORD* capabilities) {
  if (!capabilities) return E_POINTER;
  DWORD present = 0;
  GetCapabilities(&present);
  const DWORD asked = *capabilities;
  *capabilities &= present;
  // Asked for 5 with only 4 present, the caller gets 4 and S_FALSE; with none of the bits present,
  // E_FAIL.
  if (*capabilities == asked) return S_OK;
  return *capabilities ? S_FALSE : E_FAIL;
}

HRESULT FilterGraph::IsFormatSupported(const GUID* format) {
  if (!format) return E_POINTER;
  SeekableFilters seekables = Seekables();
  // Without seekable filters only media time is supported; otherwise every one of them must accept
  // the format.
  bool supported = seekables.empty() ? *format == TIME_FORMAT_MEDIA_TIME : true;
  for (const ComPtr<IMediaSeeking>& seeking : seekables) supported = supported && seeking->IsFormatSupported(format) == S_OK;
  return supported ? S_OK : S_FALSE;
}

HRESULT FilterGraph::QueryPreferredFormat(GUID* format) {
  if (!format) return E_POINTER;
  *format = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

HRESULT FilterGraph::GetTimeFormat(GUID* format) {
  if (!format) return E_POINTER;
  std::lock_guard guard(lock_);
  *format = timeFormat_;
  return S_OK;
}

HRESULT FilterGraph::IsUsingTimeFormat(const GUID* format) {
  if (!format) return E_POINTER;
  std::lock_guard guard(lock_);
  return *format == timeFormat_ ? S_OK : S_FALSE;
}

HRESULT FilterGraph::SetTimeFormat(const GUID* format) {
  if (!format) return E_POINTER;
  // Held throughout, so that a filter added meanwhile gets the format the
  // graph ends up with.
  std::lock_guard guard(lock_);
  SeekableFilters seekables = SeekablesLocked();
  // With no stream to convert for it, the graph takes no format but media time.
  HRESULT hr = seekables.empty() && !(*format == TIME_FORMAT_MEDIA_TIME) ? E_INVALIDARG : S_OK;
  size_t done = 0;
  // The count includes the filter that refused, because it is raised before the result is tested.
  // If the second of three refuses, done is 2 and the first two are set back.
  for (; done < seekables.size() && SUCCEEDED(hr); ++done) hr = seekables[done]->SetTimeFormat(format);
  if (FAILED(hr)) {
    // One stream refused: every stream keeps the format it had.
    for (size_t i = 0; i < done; ++i) seekables[i]->SetTimeFormat(&timeFormat_);
  } else {
    timeFormat_ = *format;
  }
  return hr;
}

HRESULT FilterGraph::GetDuration(LONGLONG* duration) {
  if (!duration) return E_POINTER;
  SeekableFilters seekables = Seekables();
  // The failure code also marks that no duration has been found yet, so the first answer is stored
  // without comparing it with the caller's uninitialised value. Filters that fail are passed over.
  HRESULT hr = E_NOTIMPL;
  for (const ComPtr<IMediaSeeking>& seeking : seekables) {
    LONGLONG own = 0;
    if (FAILED(seeking->GetDuration(&own))) continue;
    *duration = SUCCEEDED(hr) ? std::max(*duration, own) : own;  // the longest stream
    hr = S_OK;
  }
  return hr;
}

HRESULT FilterGraph::GetStopPosition(LONGLONG* stop) {
  if (!stop) return E_POINTER;
  SeekableFilters seekables = Seekables();
  HRESULT hr = seekables.empty() ? E_NOTIMPL : seekables.front()->GetStopPosition(stop);
  return hr;
}

HRESULT FilterGraph::GetCurrentPosition(LONGLONG* current) {
  if (!current) return E_POINTER;
  SeekableFilters seekables = Seekables();
  HRESULT hr = seekables.empty() ? E_NOTIMPL : seekables.front()->GetCurrentPosition(current);
  return hr;
}

HRESULT FilterGraph::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                       const GUID* sourceFormat) {
  if (!target) return E_POINTER;
  SeekableFilters seekables = Seekables();
  HRESULT hr = E_NOTIMPL;
  if (!seekables.empty()) {
    hr = seekables.front()->ConvertTimeFormat(target, targetFormat, source, sourceFormat);
  } else {
    // With no stream to ask, only media time to media time can be answered, as a plain copy. A
    // null format stands for the graph's current one.
    GUID current;
    GetTimeFormat(&current);
    const GUID& from = sourceFormat ? *sourceFormat : current;
    const GUID& to = targetFormat ? *targetFormat : current;
    if (from == TIME_FORMAT_MEDIA_TIME && to == TIME_FORMAT_MEDIA_TIME) {
      *target = source;
      hr = S_OK;
    }
  }
  return hr;
}

// Callers hold stateChangeLock_, which is why this calls Transition directly: ChangeState would
// lock the same mutex again.
HRESULT FilterGraph::Reposition(HRESULT (*change)(IMediaSeeking*, void*), void* context, bool restarts) {
  SeekableFilters seekables = Seekables();
  if (seekables.empty()) return E_NOTIMPL;
  // A change that does not restart the streams is treated as if the graph were stopped, so it is
  // neither paused nor run again.
  const FILTER_STATE was = restarts ? CurrentState() : State_Stopped;
  if (was == State_Running) Transition(State_Paused);
  HRESULT hr = S_OK;
  for (const ComPtr<IMediaSeeking>& seeking : seekables) {
    HRESULT one = change(seeking.get(), context);
    // The remaining filters still get the change after one fails; the first failure is reported.
    if (FAILED(one) && SUCCEEDED(hr)) hr = one;
  }
  // The new segment starts at stream time zero.
  if (restarts) {
    std::lock_guard guard(lock_);
    // Pausing has just saved the time reached. Clearing it makes the run below start at the
    // present clock time and not in the middle of the old segment.
    streamTime_ = 0;
    events_.Restarted();
  }
  if (was == State_Running) {
    // A filter that refuses to run again leaves the graph stopped: the caller
    // must hear of it. Running again counts the renderers afresh.
    HRESULT resumed = Transition(State_Running);
    // A failed change takes precedence over a failed restart.
    if (FAILED(resumed) && SUCCEEDED(hr)) hr = resumed;
  }
  return hr;
}

namespace {

// Carries the arguments through the untyped context, since Reposition takes a plain function
// pointer and a lambda with captures would not convert to one.
struct Positions {
  LONGLONG* current;
  DWORD currentFlags;
  LONGLONG* stop;
  DWORD stopFlags;
};

}  // namespace

HRESULT FilterGraph::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) {
  Positions positions = {current, currentFlags, stop, stopFlags};
  std::lock_guard serial(stateChangeLock_);
  // Only a new current position restarts the streams. Setting just the stop position leaves a
  // running graph running.
  return Reposition(
      [](IMediaSeeking* seeking, void* context) {
        auto* p = static_cast<Positions*>(context);
        // Each stream gets the caller's values, not what another wrote back.
        LONGLONG current = p->current ? *p->current : 0;
        LONGLONG stop = p->stop ? *p->stop : 0;
        HRESULT hr = seeking->SetPositions(p->current ? &current : nullptr, p->currentFlags,
                                           p->stop ? &stop : nullptr, p->stopFlags);
        if (SUCCEEDED(hr) && p->current && (p->currentFlags & AM_SEEKING_ReturnTime)) *p->current = current;
        if (SUCCEEDED(hr) && p->stop && (p->stopFlags & AM_SEEKING_ReturnTime)) *p->stop = stop;
        return hr;
      },
      &positions, (currentFlags & AM_SEEKING_PositioningBitsMask) != AM_SEEKING_NoPositioning);
}

HRESULT FilterGraph::GetPositions(LONGLONG* current, LONGLONG* stop) {
  SeekableFilters seekables = Seekables();
  HRESULT hr = seekables.empty() ? E_NOTIMPL : seekables.front()->GetPositions(current, stop);
  return hr;
}

HRESULT FilterGraph::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
  SeekableFilters seekables = Seekables();
  HRESULT hr = seekables.empty() ? E_NOTIMPL : seekables.front()->GetAvailable(earliest, latest);
  return hr;
}

HRESULT FilterGraph::SetRate(double rate) {
  // Written this way round so that a NaN is refused together with zero and negative rates.
  if (!(rate > 0)) return E_INVALIDARG;
  std::lock_guard serial(stateChangeLock_);
  // The graph's own rate is not enough to go by: a filter that could not
  // seek when it joined (a splitter before its input was connected) still
  // plays at its own.
  const SeekableFilters seekables = Seekables();
  bool everyStreamAtRate;
  {
    std::lock_guard guard(lock_);
    // With no streams to ask, the graph's stored rate decides.
    everyStreamAtRate = seekables.empty() ? rate == rate_ : true;
  }
  for (const ComPtr<IMediaSeeking>& seeking : seekables) {
    double own = 0;
    // A filter that cannot tell its rate counts as not being at it, so the change is sent.
    everyStreamAtRate = everyStreamAtRate && SUCCEEDED(seeking->GetRate(&own)) && own == rate;
  }
  // Nothing would change, so playback is not interrupted by a restart; only the rate for filters
  // that join later is stored.
  if (everyStreamAtRate) {
    std::lock_guard guard(lock_);
    rate_ = rate;
    return S_OK;
  }
  // With no seekable filter this returns E_NOTIMPL and the stored rate stays, so a new rate can
  // only be set once a stream can take it.
  HRESULT hr = Reposition(
      [](IMediaSeeking* seeking, void* context) { return seeking->SetRate(*static_cast<double*>(context)); }, &rate,
      true);
  if (SUCCEEDED(hr)) {
    std::lock_guard guard(lock_);
    rate_ = rate;
  }
  return hr;
}

HRESULT FilterGraph::GetRate(double* rate) {
  if (!rate) return E_POINTER;
  std::lock_guard guard(lock_);
  *rate = rate_;
  return S_OK;
}

HRESULT FilterGraph::GetPreroll(LONGLONG* preroll) {
  if (!preroll) return E_POINTER;
  *preroll = 0;
  return S_OK;
}
