#include <platform/com_ptr.h>
#include <platform/dshow/delivery_progress.h>
#include <platform/dshow_base.h>

#include <algorithm>
#include <cmath>

namespace {

// How many filters a search for the delivery progress passes through.
constexpr int kMaxChainLength = 16;

// The connected peer of the filter's first connected output pin.
ComPtr<IPin> DownstreamOf(IBaseFilter* filter) {
  ComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(pins.put())) || !pins) return {};
  IPin* pin = nullptr;
  while (pins->Next(1, &pin, nullptr) == S_OK && pin) {
    ComPtr<IPin> owned(pin);
    PIN_DIRECTION direction = PINDIR_INPUT;
    owned->QueryDirection(&direction);
    ComPtr<IPin> peer;
    if (direction == PINDIR_OUTPUT && SUCCEEDED(owned->ConnectedTo(peer.put())) && peer) return peer;
  }
  return {};
}

// The first filter downstream of `pin`, along first connected outputs,
// that reports its delivery progress.
ComPtr<IDeliveryProgress> DownstreamProgress(IPin* pin) {
  ComPtr<IPin> next = ComPtr<IPin>::Retain(pin);
  for (int depth = 0; next && depth < kMaxChainLength; ++depth) {
    PIN_INFO info = {};
    if (FAILED(next->QueryPinInfo(&info)) || !info.pFilter) return {};
    ComPtr<IBaseFilter> filter(info.pFilter);
    if (ComPtr<IDeliveryProgress> progress = filter.As<IDeliveryProgress>()) return progress;
    next = DownstreamOf(filter.get());
  }
  return {};
}

}  // namespace

// SourceStream

SourceStream::SourceStream(BaseFilter* filter, std::u16string name) : BaseOutputPin(filter, std::move(name)) {}

SourceStream::~SourceStream() {
  // Only this class's part is left to stop: a derived stream's override is
  // gone by now, so the call names this one rather than dispatch.
  SourceStream::Inactive();
}

HRESULT SourceStream::Active() {
  HRESULT hr = BaseOutputPin::Active();
  if (FAILED(hr)) return hr;
  std::lock_guard guard(mutex_);
  exit_ = false;
  idle_ = false;
  restart_ = true;  // the first thing the thread does is announce its segment
  flushPending_ = false;
  position_ = pending_.start;
  continuation_ = pending_.start;
  try {
    thread_ = std::thread(&SourceStream::ThreadMain, this);
  } catch (...) {
    BaseOutputPin::Inactive();
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

void SourceStream::Inactive() {
  {
    std::lock_guard guard(mutex_);
    exit_ = true;
  }
  wake_.notify_all();
  BaseOutputPin::Inactive();  // a thread waiting for a buffer wakes up
  if (!thread_.joinable()) return;
  // A thread held downstream (a renderer that is not stopped) lets go on a flush.
  DeliverBeginFlush();
  thread_.join();
  DeliverEndFlush();
}

void SourceStream::Restart(const Segment& segment) {
  std::lock_guard guard(mutex_);
  const bool streaming = thread_.joinable() && !exit_;
  // Flushing first: whatever the thread sends from now on is refused until it
  // has taken the new segment and ended the flush itself.
  if (streaming && !flushPending_) {
    DeliverBeginFlush();
    flushPending_ = true;
  }
  // A segment the thread has not begun yet (a seek just made) has sent
  // nothing downstream: going on where the stream got to is going on from
  // its start, whatever the filters downstream still report.
  const bool unbegun = restart_ && !pending_.resume;
  const REFERENCE_TIME unbegunStart = pending_.start;
  pending_ = segment;
  if (segment.resume && unbegun) {
    pending_.start = unbegunStart;
    pending_.resume = false;
  }
  position_ = pending_.start;
  continuation_ = pending_.start;
  restart_ = true;
  wake_.notify_all();
}

void SourceStream::ThreadMain() {
  std::unique_lock guard(mutex_);
  for (;;) {
    wake_.wait(guard, [this] { return exit_ || restart_ || !idle_; });
    if (exit_) return;
    if (restart_) {
      restart_ = false;
      idle_ = false;
      const bool flushed = flushPending_;
      flushPending_ = false;
      current_ = pending_;
      guard.unlock();
      // Nothing is under way downstream now: every sample this thread sent
      // has got as far as it will.
      if (current_.resume) current_.start = ResumePoint(current_.start);
      {
        // A restart that came meanwhile has set both for its own segment.
        std::lock_guard positionGuard(mutex_);
        if (!restart_) position_ = continuation_ = current_.start;
      }
      if (flushed) DeliverEndFlush();
      OnNewSegment(current_);
      DeliverNewSegment(current_.start, current_.stop, current_.rate);
      guard.lock();
      continue;
    }
    guard.unlock();

    IMediaSample* sample = nullptr;
    HRESULT hr = GetDeliveryBuffer(&sample);
    if (SUCCEEDED(hr)) {
      hr = FillBuffer(sample);
      if (hr == S_OK) {
        REFERENCE_TIME start = 0, stop = 0;
        const bool timed = SUCCEEDED(sample->GetTime(&start, &stop));
        if (timed) {
          // Counted before it goes: downstream may see it even when a flush
          // then refuses it further on (the renderer waits on samples that
          // have been through every filter before it).
          std::lock_guard positionGuard(mutex_);
          if (!restart_) continuation_ = current_.start + stop;
        }
        hr = Deliver(sample);
        if (hr == S_OK && timed) {
          // A sample that got through just before a seek does not move the
          // position away from the seek's target.
          std::lock_guard positionGuard(mutex_);
          if (!restart_) position_ = current_.start + start;
        }
      } else if (hr == S_FALSE) {
        DeliverEndOfStream();
      } else if (FAILED(hr)) {
        AbortStream(hr);
      }
      sample->Release();
    }

    guard.lock();
    // Anything but a delivered sample: wait for a new segment or the end.
    if (hr != S_OK) idle_ = true;
  }
}

REFERENCE_TIME SourceStream::ResumePoint(REFERENCE_TIME handedOn) {
  ComPtr<IDeliveryProgress> progress = DownstreamProgress(Peer());
  REFERENCE_TIME delivered = 0;
  if (!progress || progress->GetNextUndelivered(&delivered) != S_OK) return handedOn;
  // A filter cannot have passed on more than this stream sent it.
  return std::min(delivered, handedOn);
}

void SourceStream::AbortStream(HRESULT error) {
  {
    // A source stopping under its stream may fail a fill: that is no error.
    std::lock_guard guard(mutex_);
    if (exit_) return;
  }
  IBaseFilter* failed = filter_;
  filter_->NotifyEvent(EC_ERRORABORT, error, reinterpret_cast<LONG_PTR>(static_cast<IUnknown*>(failed)));
  // Downstream learns that nothing more comes (a pausing renderer then
  // completes its transition).
  DeliverEndOfStream();
}

// SourceFilter

SourceFilter::SourceFilter(const CLSID& clsid) : WithInterfaces(clsid) {}

void SourceFilter::Stopped() {
  if (streams_.empty() || !SeekingCapabilities()) return;
  std::lock_guard seekGuard(seekLock_);
  segment_.start = streams_.front()->Continuation();
  segment_.resume = true;
  RestartStreams();
  segment_.resume = false;
}

void SourceFilter::AddStream(SourceStream* stream) {
  AddPin(stream);
  streams_.push_back(stream);
}

void SourceFilter::ResetSegment() {
  std::lock_guard guard(seekLock_);
  segment_ = Segment{0, MediaDuration(), segment_.rate};
  RestartStreams();
}

void SourceFilter::RestartStreams() {
  for (SourceStream* stream : streams_) stream->Restart(segment_);
}

bool SourceFilter::Supports(const GUID& format) {
  if (SeekingCapabilities() == 0) return false;
  return format == TIME_FORMAT_MEDIA_TIME || (format == TIME_FORMAT_FRAME && FrameDuration() > 0);
}

HRESULT SourceFilter::ToMediaTime(LONGLONG value, const GUID& format, REFERENCE_TIME* time) {
  if (format == TIME_FORMAT_MEDIA_TIME) {
    *time = value;
  } else if (format == TIME_FORMAT_FRAME && FrameDuration() > 0) {
    *time = FrameStart(value);
  } else {
    return E_INVALIDARG;
  }
  return S_OK;
}

HRESULT SourceFilter::FromMediaTime(REFERENCE_TIME time, const GUID& format, LONGLONG* value) {
  if (format == TIME_FORMAT_MEDIA_TIME) {
    *value = time;
  } else if (format == TIME_FORMAT_FRAME && FrameDuration() > 0) {
    *value = FrameAt(time);
  } else {
    return E_INVALIDARG;
  }
  return S_OK;
}

REFERENCE_TIME SourceFilter::FrameStart(LONGLONG frame) {
  return frame * FrameDuration();
}

LONGLONG SourceFilter::FrameAt(REFERENCE_TIME time) {
  const REFERENCE_TIME frame = FrameDuration();
  return time >= 0 ? time / frame : -((-time + frame - 1) / frame);
}

HRESULT SourceFilter::GetCapabilities(DWORD* capabilities) {
  if (!capabilities) return E_POINTER;
  *capabilities = SeekingCapabilities();
  return S_OK;
}

HRESULT SourceFilter::CheckCapabilities(DWORD* capabilities) {
  if (!capabilities) return E_POINTER;
  const DWORD asked = *capabilities;
  *capabilities &= SeekingCapabilities();
  if (*capabilities == asked) return S_OK;
  return *capabilities ? S_FALSE : E_FAIL;
}

HRESULT SourceFilter::IsFormatSupported(const GUID* format) {
  if (!format) return E_POINTER;
  return Supports(*format) ? S_OK : S_FALSE;
}

HRESULT SourceFilter::QueryPreferredFormat(GUID* format) {
  if (!format) return E_POINTER;
  *format = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

HRESULT SourceFilter::GetTimeFormat(GUID* format) {
  if (!format) return E_POINTER;
  std::lock_guard guard(seekLock_);
  *format = timeFormat_;
  return S_OK;
}

HRESULT SourceFilter::IsUsingTimeFormat(const GUID* format) {
  if (!format) return E_POINTER;
  std::lock_guard guard(seekLock_);
  return *format == timeFormat_ ? S_OK : S_FALSE;
}

HRESULT SourceFilter::SetTimeFormat(const GUID* format) {
  if (!format) return E_POINTER;
  if (!Supports(*format)) return E_INVALIDARG;
  std::lock_guard guard(seekLock_);
  timeFormat_ = *format;
  return S_OK;
}

HRESULT SourceFilter::GetDuration(LONGLONG* duration) {
  if (!duration) return E_POINTER;
  if (!(SeekingCapabilities() & AM_SEEKING_CanGetDuration)) return E_NOTIMPL;
  std::lock_guard guard(seekLock_);
  return FromMediaTime(MediaDuration(), timeFormat_, duration);
}

HRESULT SourceFilter::GetStopPosition(LONGLONG* stop) {
  if (!stop) return E_POINTER;
  if (!(SeekingCapabilities() & AM_SEEKING_CanGetStopPos)) return E_NOTIMPL;
  std::lock_guard guard(seekLock_);
  return FromMediaTime(segment_.stop, timeFormat_, stop);
}

HRESULT SourceFilter::GetCurrentPosition(LONGLONG* current) {
  if (!current) return E_POINTER;
  if (!(SeekingCapabilities() & AM_SEEKING_CanGetCurrentPos)) return E_NOTIMPL;
  std::lock_guard guard(seekLock_);
  const REFERENCE_TIME position = streams_.empty() ? segment_.start : streams_.front()->Position();
  return FromMediaTime(position, timeFormat_, current);
}

HRESULT SourceFilter::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                        const GUID* sourceFormat) {
  if (!target) return E_POINTER;
  std::lock_guard guard(seekLock_);
  REFERENCE_TIME time = 0;
  HRESULT hr = ToMediaTime(source, sourceFormat ? *sourceFormat : timeFormat_, &time);
  if (FAILED(hr)) return hr;
  return FromMediaTime(time, targetFormat ? *targetFormat : timeFormat_, target);
}

HRESULT SourceFilter::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) {
  const DWORD caps = SeekingCapabilities();
  if (!(caps & AM_SEEKING_CanSeekAbsolute)) return E_NOTIMPL;
  std::lock_guard guard(seekLock_);
  Segment next = segment_;
  auto apply = [this](LONGLONG* value, DWORD flags, REFERENCE_TIME base, REFERENCE_TIME& out) -> HRESULT {
    const DWORD how = flags & AM_SEEKING_PositioningBitsMask;
    if (how == AM_SEEKING_NoPositioning) return S_OK;
    if (!value) return E_POINTER;
    REFERENCE_TIME time = 0;
    HRESULT hr = ToMediaTime(*value, timeFormat_, &time);
    if (FAILED(hr)) return hr;
    if (how == AM_SEEKING_AbsolutePositioning)
      out = time;
    else if (how == AM_SEEKING_RelativePositioning)
      out = base + time;
    else
      return E_INVALIDARG;
    return S_OK;
  };
  const REFERENCE_TIME position = streams_.empty() ? segment_.start : streams_.front()->Position();
  HRESULT hr = apply(current, currentFlags, position, next.start);
  if (SUCCEEDED(hr)) hr = apply(stop, stopFlags, segment_.stop, next.stop);
  if (FAILED(hr)) return hr;
  const REFERENCE_TIME duration = MediaDuration();
  next.start = std::clamp<REFERENCE_TIME>(next.start, 0, duration);
  next.stop = std::clamp<REFERENCE_TIME>(next.stop, 0, duration);
  const bool moved = (currentFlags & AM_SEEKING_PositioningBitsMask) != AM_SEEKING_NoPositioning;
  segment_ = next;
  if (moved) RestartStreams();
  if (currentFlags & AM_SEEKING_ReturnTime && current) FromMediaTime(segment_.start, timeFormat_, current);
  if (stopFlags & AM_SEEKING_ReturnTime && stop) FromMediaTime(segment_.stop, timeFormat_, stop);
  return S_OK;
}

HRESULT SourceFilter::GetPositions(LONGLONG* current, LONGLONG* stop) {
  if (!(SeekingCapabilities() & AM_SEEKING_CanGetCurrentPos)) return E_NOTIMPL;
  HRESULT hr = S_OK;
  if (current) hr = GetCurrentPosition(current);
  if (SUCCEEDED(hr) && stop) {
    std::lock_guard guard(seekLock_);
    hr = FromMediaTime(segment_.stop, timeFormat_, stop);
  }
  return hr;
}

HRESULT SourceFilter::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
  if (!SeekingCapabilities()) return E_NOTIMPL;
  std::lock_guard guard(seekLock_);
  HRESULT hr = S_OK;
  if (earliest) hr = FromMediaTime(0, timeFormat_, earliest);
  if (SUCCEEDED(hr) && latest) hr = FromMediaTime(MediaDuration(), timeFormat_, latest);
  return hr;
}

HRESULT SourceFilter::SetRate(double rate) {
  if (!SeekingCapabilities()) return E_NOTIMPL;
  if (!(rate > 0) || !std::isfinite(rate)) return E_INVALIDARG;
  std::lock_guard guard(seekLock_);
  if (rate == segment_.rate) return S_OK;
  // The new rate starts a new segment where the stream got to (see
  // Segment::resume).
  if (!streams_.empty()) segment_.start = streams_.front()->Continuation();
  segment_.rate = rate;
  segment_.resume = true;
  RestartStreams();
  segment_.resume = false;
  return S_OK;
}

HRESULT SourceFilter::GetRate(double* rate) {
  if (!rate) return E_POINTER;
  std::lock_guard guard(seekLock_);
  *rate = segment_.rate;
  return S_OK;
}

HRESULT SourceFilter::GetPreroll(LONGLONG* preroll) {
  if (!preroll) return E_POINTER;
  *preroll = 0;
  return S_OK;
}
