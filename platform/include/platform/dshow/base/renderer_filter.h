// Renderers: present samples at their times on the graph clock.
#pragma once

#include <platform/dshow/base/pins.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

class RendererFilter;

class RendererInputPin : public BaseInputPin {
 public:
  RendererInputPin(RendererFilter* filter);
  HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) override;
  HRESULT ReceiveCanBlock() override { return S_OK; }

 protected:
  HRESULT OnReceive(IMediaSample* sample) override;
  HRESULT OnEndOfStream() override;
  HRESULT OnBeginFlush() override;
  HRESULT OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

 private:
  RendererFilter* owner_;
};

// Holds the first sample while paused; while running presents each sample
// when the graph clock reaches StartTime + sample start / rate. Reports
// EC_COMPLETE to the graph once per run when its stream has ended.
class RendererFilter : public BaseFilter {
 public:
  explicit RendererFilter(const CLSID& clsid);

  virtual HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) = 0;
  // The sample's time has come.
  virtual HRESULT RenderSample(IMediaSample* sample) = 0;
  // Samples presented so far.
  LONGLONG Presented() const { return presented_.load(); }

 protected:
  void StateChanged() override;
  bool TransitionComplete() override;

 private:
  friend class RendererInputPin;
  HRESULT Present(IMediaSample* sample);
  void Wake();
  // Under mutex_: EC_COMPLETE when running with the stream ended, once.
  void ReportCompletionLocked();

  RendererInputPin input_;
  std::mutex mutex_;
  std::condition_variable wake_;
  // Changed under mutex_; read without it by TransitionComplete.
  std::atomic<bool> holding_ = false;
  std::atomic<bool> ended_ = false;
  bool completed_ = false;  // EC_COMPLETE sent in this run
  double rate_ = 1.0;  // streaming thread only
  std::atomic<LONGLONG> presented_{0};
};
