/*
 * Holds each sample of a renderer until its presentation time, then hands it to RenderSample. The
 * input pin forwards samples to Present, which blocks the delivering thread while the filter is
 * paused or the sample is early; state changes and flushes wake it to look again. mutex_ guards
 * the flags shared by the pin and the filter, among them ended_ and completed_, which together
 * make the filter report the end of its stream once per run.
 */
#include <platform/dshow_base.h>

// RendererInputPin

RendererInputPin::RendererInputPin(RendererFilter* filter) : BaseInputPin(filter, u"In"), owner_(filter) {}

HRESULT RendererInputPin::CheckMediaType(const AM_MEDIA_TYPE& type) {
  return owner_->CheckMediaType(type);
}

HRESULT RendererInputPin::OnReceive(IMediaSample* sample) {
  return owner_->Present(sample);
}

HRESULT RendererInputPin::OnEndOfStream() {
  std::lock_guard guard(owner_->mutex_);
  owner_->ended_ = true;
  owner_->ReportCompletionLocked();
  // An ended stream also completes a pause, as no sample will arrive to be held.
  owner_->TransitionChanged();
  return S_OK;
}

HRESULT RendererInputPin::OnBeginFlush() {
  {
    std::lock_guard guard(owner_->mutex_);
    owner_->ended_ = false;
    owner_->completed_ = false;
  }
  owner_->Wake();
  return S_OK;
}

HRESULT RendererInputPin::OnNewSegment(REFERENCE_TIME, REFERENCE_TIME, double rate) {
  std::lock_guard guard(owner_->mutex_);
  // Present divides by the rate, so zero and negative rates are replaced by 1.0.
  owner_->rate_ = rate > 0 ? rate : 1.0;
  return S_OK;
}

// RendererFilter

RendererFilter::RendererFilter(const CLSID& clsid) : BaseFilter(clsid), input_(this) {
  AddPin(&input_);
}

void RendererFilter::Wake() {
  { std::lock_guard guard(mutex_); }
  wake_.notify_all();
}

void RendererFilter::ReportCompletionLocked() {
  if (!ended_ || completed_ || State() != State_Running) return;
  completed_ = true;
  NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
}

void RendererFilter::StateChanged() {
  {
    // Taken even when there is nothing to reset: once a pause has returned,
    // no completion of the run before it is still on its way to the graph.
    std::lock_guard guard(mutex_);
    // Pausing keeps ended_, so running again after the end reports completion again without new
    // data.
    if (State() == State_Stopped) ended_ = false;
    if (State() == State_Running)
      ReportCompletionLocked();  // the stream ended while paused
    else
      completed_ = false;  // each run reports once
  }
  wake_.notify_all();
}

bool RendererFilter::TransitionComplete() {
  // Only a connected, paused filter has to wait, until it holds a sample or its stream has ended.
  if (State() != State_Paused || !input_.IsConnected()) return true;
  return holding_ || ended_;
}

HRESULT RendererFilter::Present(IMediaSample* sample) {
  std::unique_lock guard(mutex_);
  holding_ = true;
  TransitionChanged();
  HRESULT hr = S_OK;
  // Each wake-up starts over, since the state, flushing, clock or rate may have changed meanwhile.
  for (;;) {
    const FILTER_STATE state = State();
    if (state == State_Stopped) {
      hr = VFW_E_WRONG_STATE;
      break;
    }
    if (input_.Flushing()) {
      hr = S_FALSE;
      break;
    }
    if (state == State_Paused) {
      wake_.wait(guard);
      continue;
    }
    REFERENCE_TIME start = 0, stop = 0;
    IReferenceClock* clock = Clock();
    REFERENCE_TIME now = 0;
    // Without a clock or a start time there is nothing to wait for, so the sample is rendered at
    // once.
    if (!clock || FAILED(sample->GetTime(&start, &stop)) || FAILED(clock->GetTime(&now))) break;
    // With StartTime() at 50,000,000, a sample start of 20,000,000 and rate 2.0, the sample is due
    // at 60,000,000.
    const REFERENCE_TIME due = StartTime() + static_cast<REFERENCE_TIME>(static_cast<double>(start) / rate_);
    if (now >= due) break;
    clock->WaitUntil(due, guard, wake_);
  }
  holding_ = false;
  // Rendering runs unlocked, so a slow RenderSample does not hold up state changes or flushes.
  guard.unlock();
  if (hr != S_OK) return hr;
  hr = RenderSample(sample);
  ++presented_;
  return hr;
}
