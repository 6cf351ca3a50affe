// Source filters: streams that push samples from their own threads, and
// media seeking over them.
#pragma once

#include <platform/dshow/base/pins.h>
#include <platform/dshow/base/with_interfaces.h>
#include <platform/dshow/seeking.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

// A stretch of media to play: media times in 100-ns units and the rate.
struct Segment {
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  double rate = 1.0;
  // Set when the segment goes on with the stream where it got to (after a
  // stop or a rate change): `start` is the last sample handed downstream,
  // and each stream begins instead with the first sample that did not get
  // through the filter downstream that reports its delivery progress.
  bool resume = false;
};

// An output pin that pushes samples from a thread of its own, which runs
// from Pause until Stop. A restart (after a seek) flushes downstream at once
// and the thread begins the new segment as soon as it is back.
class SourceStream : public BaseOutputPin {
 public:
  SourceStream(BaseFilter* filter, std::u16string name);
  ~SourceStream() override;

  HRESULT Active() override;
  void Inactive() override;

  // Plays `segment` from its start; samples already under way are flushed.
  void Restart(const Segment& segment);
  // Media time of the last sample that went downstream (the segment start
  // before the first).
  REFERENCE_TIME Position() const { return position_.load(); }
  // Media time just after the last sample handed downstream, delivered or
  // still under way (the segment start before the first): where a new
  // segment goes on without handing a sample out twice.
  REFERENCE_TIME Continuation() const { return continuation_.load(); }

 protected:
  // On the streaming thread before the segment's first sample.
  virtual void OnNewSegment(const Segment& segment) = 0;
  // Fills the sample: data, length and times relative to the segment start.
  // S_FALSE at the end of the segment; a failure ends the stream with
  // EC_ERRORABORT (the failure as p1) and end of stream downstream.
  virtual HRESULT FillBuffer(IMediaSample* sample) = 0;

 private:
  void ThreadMain();
  void AbortStream(HRESULT error);
  // Where a resumed segment begins: the downstream delivery progress, or
  // `handedOn` when no filter reports one.
  REFERENCE_TIME ResumePoint(REFERENCE_TIME handedOn);
  std::mutex mutex_;
  std::condition_variable wake_;
  bool exit_ = false;
  bool restart_ = false;
  bool idle_ = false;
  bool flushPending_ = false;
  Segment pending_;
  Segment current_;  // streaming thread only
  std::atomic<REFERENCE_TIME> position_{0};
  std::atomic<REFERENCE_TIME> continuation_{0};
  std::thread thread_;
};

// A source filter with media seeking over its streams. Positions are media
// times; TIME_FORMAT_FRAME is offered when the filter has a frame duration.
// The streams are members of the derived filter, whose destructor calls
// Stop() so that their threads end before the streams do.
class SourceFilter : public WithInterfaces<BaseFilter, IMediaSeeking> {
 public:
  explicit SourceFilter(const CLSID& clsid);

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

 protected:
  void AddStream(SourceStream* stream);
  // What the source can do; 0 for a source that cannot seek.
  virtual DWORD SeekingCapabilities() { return 0; }
  // Media time of the whole media (also the initial stop).
  virtual REFERENCE_TIME MediaDuration() { return 0; }
  // Time per frame, 0 when frames are not a unit of this source.
  virtual REFERENCE_TIME FrameDuration() { return 0; }
  // Where frame `frame` starts, and the frame that contains media time
  // `time` (when frames are a unit): by default frames of FrameDuration()
  // each; a source whose frames last unequal times tells them itself.
  virtual REFERENCE_TIME FrameStart(LONGLONG frame);
  virtual LONGLONG FrameAt(REFERENCE_TIME time);
  // Call when the media changed (new file, new configuration).
  void ResetSegment();
  // After a stop the position stays where playback got to, and the next run
  // goes on from there, with the first sample that did not get through
  // (see Segment::resume).
  void Stopped() override;

 private:
  bool Supports(const GUID& format);
  HRESULT ToMediaTime(LONGLONG value, const GUID& format, REFERENCE_TIME* time);
  HRESULT FromMediaTime(REFERENCE_TIME time, const GUID& format, LONGLONG* value);
  void RestartStreams();

  std::mutex seekLock_;
  GUID timeFormat_ = TIME_FORMAT_MEDIA_TIME;
  Segment segment_;
  std::vector<SourceStream*> streams_;
};
