// Base classes for filter authors. They own the state machine, connection,
// flushing, sample pools and threading, so that a filter only says which
// types it takes and what it does with a sample:
//   SourceFilter + SourceStream  a source; each stream pushes samples from
//                                its own thread, seeking restarts it
//   TransformFilter              one input, one output with its own pool;
//                                runs on the upstream thread
//   InPlaceTransformFilter       passes each sample on after looking at it
//   RendererFilter               presents each sample at its time on the
//                                graph clock, scaled by the segment's rate
// Streaming paths never take a filter's lock, so a state change may wait for
// a streaming thread without a deadlock.
#pragma once

#include <platform/dshow.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Owns one media type and its format block.
class MediaType {
 public:
  MediaType();
  explicit MediaType(const AM_MEDIA_TYPE& type);
  // A video type with a FORMAT_VideoInfo block that is a copy of `format`.
  MediaType(const GUID& majortype, const GUID& subtype, const VIDEOINFOHEADER& format);
  MediaType(const MediaType& other);
  MediaType& operator=(const MediaType& other);
  ~MediaType();

  AM_MEDIA_TYPE& get() { return type_; }
  const AM_MEDIA_TYPE& get() const { return type_; }
  // The VIDEOINFOHEADER when the format block is FORMAT_VideoInfo and big
  // enough for one, else null.
  const VIDEOINFOHEADER* VideoInfo() const;
  // True when every non-null GUID of `partial` equals ours.
  bool Matches(const AM_MEDIA_TYPE& partial) const;
  void Clear();

 private:
  AM_MEDIA_TYPE type_;
};

// The VIDEOINFOHEADER of a type, or null (see MediaType::VideoInfo).
const VIDEOINFOHEADER* VideoInfoOf(const AM_MEDIA_TYPE& type);

// Adds interfaces to an object whose IUnknown comes from Base.
template <class Base, class... Extra>
class WithInterfaces : public Base, public Extra... {
 public:
  using Base::Base;

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    void* found = nullptr;
    if (!(riid == IID_IUnknown))
      (void)((InterfaceMatches<Extra>(riid) && (found = static_cast<Extra*>(this), true)) || ...);
    if (!found) return Base::QueryInterface(riid, ppv);
    *ppv = found;
    Base::AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return Base::AddRef(); }
  ULONG Release() override { return Base::Release(); }
};

// The system clock: the monotonic clock in 100-ns units.
REFERENCE_TIME SystemClockNow();
// A new IReferenceClock on SystemClockNow, with one reference.
IReferenceClock* CreateSystemClock();

// A pool of `cBuffers` samples of `cbBuffer` bytes, allocated in SetProperties.
// Samples carry no per-use allocation: they return to the pool when released.
IMemAllocator* CreateMemoryPool();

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

// A pin shares its filter's reference count.
class BasePin : public IPin {
 public:
  BasePin(BaseFilter* filter, PIN_DIRECTION direction, std::u16string name);
  virtual ~BasePin();
  BasePin(const BasePin&) = delete;
  BasePin& operator=(const BasePin&) = delete;

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT Disconnect() override;
  HRESULT ConnectedTo(IPin** pin) override;
  HRESULT ConnectionMediaType(AM_MEDIA_TYPE* type) override;
  HRESULT QueryPinInfo(PIN_INFO* info) override;
  HRESULT QueryDirection(PIN_DIRECTION* direction) override;
  HRESULT QueryId(LPWSTR* id) override;
  HRESULT QueryAccept(const AM_MEDIA_TYPE* type) override;
  HRESULT EnumMediaTypes(IEnumMediaTypes** enumerator) override;

  bool IsConnected() const { return peer_ != nullptr; }
  IPin* Peer() const { return peer_; }
  const MediaType& ConnectedType() const { return type_; }
  BaseFilter* Filter() const { return filter_; }
  PIN_DIRECTION Direction() const { return direction_; }
  const std::u16string& Name() const { return name_; }

  // Whether the pin takes the type (S_OK) or not (a failure).
  virtual HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) = 0;
  // The types the pin proposes, in order of preference.
  virtual std::vector<MediaType> ProposedTypes() { return {}; }
  // Stopped -> paused, and back to stopped; called by the filter.
  virtual HRESULT Active() { return S_OK; }
  virtual void Inactive() {}

 protected:
  // The connection is recorded; finish it or fail to have it undone.
  virtual HRESULT CompleteConnect(IPin*) { return S_OK; }
  // Called while disconnecting, before the peer is let go.
  virtual void BreakConnect() {}
  // Records the connection (peer referenced, type copied).
  void SetConnection(IPin* peer, const AM_MEDIA_TYPE& type);
  void ClearConnection();
  virtual void* QueryPinInterface(REFIID) { return nullptr; }

  BaseFilter* filter_;

 private:
  PIN_DIRECTION direction_;
  std::u16string name_;
  IPin* peer_ = nullptr;
  MediaType type_;
};

class BaseOutputPin : public BasePin {
 public:
  BaseOutputPin(BaseFilter* filter, std::u16string name);

  HRESULT Connect(IPin* receiver, const AM_MEDIA_TYPE* type) override;
  HRESULT ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return VFW_E_INVALID_DIRECTION; }
  HRESULT EndOfStream() override { return E_UNEXPECTED; }
  HRESULT BeginFlush() override { return E_UNEXPECTED; }
  HRESULT EndFlush() override { return E_UNEXPECTED; }
  HRESULT NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return E_UNEXPECTED; }

  HRESULT Active() override;
  void Inactive() override;

  // A free sample of the pin's pool; waits for one; fails once decommitted.
  HRESULT GetDeliveryBuffer(IMediaSample** sample);
  // Sending downstream, on the streaming thread.
  HRESULT Deliver(IMediaSample* sample);
  HRESULT DeliverEndOfStream();
  HRESULT DeliverBeginFlush();
  HRESULT DeliverEndFlush();
  HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

 protected:
  // The pool for the connected type: false when the pin brings no pool of
  // its own (it passes on samples of another pool).
  virtual bool DecideBufferSize(const AM_MEDIA_TYPE& type, ALLOCATOR_PROPERTIES& properties);
  HRESULT CompleteConnect(IPin* receiver) override;
  void BreakConnect() override;

 private:
  HRESULT TryConnection(IPin* receiver, const AM_MEDIA_TYPE& type);
  IMemInputPin* receiver_ = nullptr;
  IMemAllocator* pool_ = nullptr;
};

class BaseInputPin : public BasePin, public IMemInputPin {
 public:
  BaseInputPin(BaseFilter* filter, std::u16string name);

  HRESULT QueryInterface(REFIID riid, void** ppv) override { return BasePin::QueryInterface(riid, ppv); }
  ULONG AddRef() override { return BasePin::AddRef(); }
  ULONG Release() override { return BasePin::Release(); }

  HRESULT Connect(IPin*, const AM_MEDIA_TYPE*) override { return VFW_E_INVALID_DIRECTION; }
  HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  HRESULT GetAllocator(IMemAllocator**) override { return VFW_E_NO_ALLOCATOR; }
  HRESULT NotifyAllocator(IMemAllocator*, BOOL) override { return S_OK; }
  // Refuses samples while stopped or flushing, else OnReceive under the
  // pin's streaming lock.
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT ReceiveCanBlock() override { return S_FALSE; }

  HRESULT Active() override;
  // Returns once no thread is inside Receive; the filter has already made
  // any waiting thread leave.
  void Inactive() override;
  bool Flushing() const { return flushing_.load(); }

 protected:
  virtual HRESULT OnReceive(IMediaSample* sample) = 0;
  // Passed on downstream by the filters that have an output.
  virtual HRESULT OnEndOfStream() { return S_OK; }
  virtual HRESULT OnBeginFlush() { return S_OK; }
  virtual HRESULT OnEndFlush() { return S_OK; }
  virtual HRESULT OnNewSegment(REFERENCE_TIME, REFERENCE_TIME, double) { return S_OK; }
  void* QueryPinInterface(REFIID riid) override;

 private:
  std::mutex streamLock_;
  std::atomic<bool> flushing_{false};
};

// A stretch of media to play: media times in 100-ns units and the rate.
struct Segment {
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  double rate = 1.0;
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
  // S_FALSE at the end of the segment.
  virtual HRESULT FillBuffer(IMediaSample* sample) = 0;

 private:
  void ThreadMain();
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

  // After a stop the position stays where playback got to, and the next run
  // goes on from there, with the sample after the last one handed downstream.
  HRESULT Stop() override;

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
  // Call when the media changed (new file, new configuration).
  void ResetSegment();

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

class BaseTransformFilter;

// Pins of the transform filters: they ask their filter.
class TransformInputPin : public BaseInputPin {
 public:
  TransformInputPin(BaseTransformFilter* filter);
  HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) override;

 protected:
  HRESULT OnReceive(IMediaSample* sample) override;
  HRESULT OnEndOfStream() override;
  HRESULT OnBeginFlush() override;
  HRESULT OnEndFlush() override;
  HRESULT OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

 private:
  BaseTransformFilter* owner_;
};

class TransformOutputPin : public BaseOutputPin {
 public:
  TransformOutputPin(BaseTransformFilter* filter);
  HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) override;
  std::vector<MediaType> ProposedTypes() override;

 protected:
  HRESULT CompleteConnect(IPin* receiver) override;
  bool DecideBufferSize(const AM_MEDIA_TYPE& type, ALLOCATOR_PROPERTIES& properties) override;

 private:
  BaseTransformFilter* owner_;
};

// One input, one output; samples are handled on the upstream thread.
class BaseTransformFilter : public BaseFilter {
 public:
  explicit BaseTransformFilter(const CLSID& clsid);

  // What the filter takes on its input.
  virtual HRESULT CheckInputType(const AM_MEDIA_TYPE& input) = 0;
  // The output types it offers for the connected input type.
  virtual std::vector<MediaType> OutputTypes(const AM_MEDIA_TYPE& input) = 0;
  virtual HRESULT CheckTransform(const AM_MEDIA_TYPE& input, const AM_MEDIA_TYPE& output) = 0;
  // Output pool; false: no pool, samples are passed on.
  virtual bool DecideBufferSize(const AM_MEDIA_TYPE& output, ALLOCATOR_PROPERTIES& properties) = 0;
  // Both sides are connected (the output just now): prepare for the types.
  virtual HRESULT OnConnected() { return S_OK; }
  // A sample from upstream, on its thread.
  virtual HRESULT Receive(IMediaSample* sample) = 0;
  // The end of the stream and a new segment, on the upstream thread; passed
  // on downstream unless the filter has something to send first.
  virtual HRESULT EndOfStream();
  virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

  TransformInputPin& Input() { return input_; }
  TransformOutputPin& Output() { return output_; }

 private:
  TransformInputPin input_;
  TransformOutputPin output_;
};

// Writes a new sample from the output pool for every input sample.
class TransformFilter : public BaseTransformFilter {
 public:
  using BaseTransformFilter::BaseTransformFilter;
  bool DecideBufferSize(const AM_MEDIA_TYPE& output, ALLOCATOR_PROPERTIES& properties) override;
  HRESULT Receive(IMediaSample* sample) override;

 protected:
  // `output` comes with the input's times and flags and its full size as the
  // data length. S_FALSE drops the sample; a failure stops the stream.
  virtual HRESULT Transform(IMediaSample* input, IMediaSample* output) = 0;
};

// Passes every sample on unchanged after TransformInPlace; the output has the
// input's type.
class InPlaceTransformFilter : public BaseTransformFilter {
 public:
  using BaseTransformFilter::BaseTransformFilter;
  std::vector<MediaType> OutputTypes(const AM_MEDIA_TYPE& input) override;
  HRESULT CheckTransform(const AM_MEDIA_TYPE& input, const AM_MEDIA_TYPE& output) override;
  bool DecideBufferSize(const AM_MEDIA_TYPE&, ALLOCATOR_PROPERTIES&) override { return false; }
  HRESULT Receive(IMediaSample* sample) override;

 protected:
  virtual HRESULT TransformInPlace(IMediaSample* sample) = 0;
};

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
// when the graph clock reaches StartTime + sample start / rate.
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

  RendererInputPin input_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool holding_ = false;
  bool ended_ = false;
  double rate_ = 1.0;  // streaming thread only
  std::atomic<LONGLONG> presented_{0};
};
