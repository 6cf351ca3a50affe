// The Video Breakout filter: passes RGB24 frames through unchanged and hands
// each one to the bound callback on the way, and then the end of the stream.
#include <tobrix/video_breakout.h>

#include <platform/com_ptr.h>
#include <platform/dshow/block_exchange.h>
#include <platform/dshow/delivery_progress.h>
#include <platform/dshow_base.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

class VideoBreakoutFilter : public WithInterfaces<InPlaceTransformFilter, IVideoBreakout, IDeliveryProgress> {
 public:
  VideoBreakoutFilter() : WithInterfaces(CLSID_VideoBreakout) {}

  HRESULT GetBreakoutFunction(BreakoutFunction* callback, int* iSource, int* userValue) override {
    if (!callback || !iSource || !userValue) return E_POINTER;
    std::lock_guard guard(bindingLock_);
    *callback = callback_;
    *iSource = iSource_;
    *userValue = userValue_;
    return S_OK;
  }
  HRESULT SetBreakoutFunction(BreakoutFunction callback, int iSource, int userValue) override {
    std::lock_guard guard(bindingLock_);
    callback_ = callback;
    iSource_ = iSource;
    userValue_ = userValue;
    return S_OK;
  }

  HRESULT GetNextUndelivered(REFERENCE_TIME* time) override {
    if (!time) return E_POINTER;
    *time = nextUndelivered_.load();
    return segmentSeen_.load() ? S_OK : S_FALSE;
  }

  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override {
    segmentStart_ = start;
    nextUndelivered_ = start;
    segmentSeen_ = true;
    Notify(kBreakoutNewSegment);
    return InPlaceTransformFilter::NewSegment(start, stop, rate);
  }

  // Comes on the streaming thread after the last frame, so the callback
  // learns of the end once every frame has been handed out.
  HRESULT EndOfStream() override {
    FrameData end = {};
    end.frameNumber = kBreakoutEndOfStream;
    HandOut(&end);
    return InPlaceTransformFilter::EndOfStream();
  }

  // A record held back by a reposition is from before the new position once
  // the flush has begun: its wait ends now and it is dropped. A record whose
  // call is on its way, past the look at the flush, is told apart by the
  // callback, which learns of the flush first.
  HRESULT BeginFlush() override {
    Notify(kBreakoutFlushBegun);
    OpenGate();
    return InPlaceTransformFilter::BeginFlush();
  }

  HRESULT CheckInputType(const AM_MEDIA_TYPE& input) override {
    const VIDEOINFOHEADER* format = VideoInfoOf(input);
    if (!(input.majortype == MEDIATYPE_Video) || !(input.subtype == MEDIASUBTYPE_RGB24) || !format)
      return VFW_E_TYPE_NOT_ACCEPTED;
    const BITMAPINFOHEADER& bih = format->bmiHeader;
    if (bih.biBitCount != 24 || bih.biCompression != BI_RGB || bih.biWidth <= 0 || bih.biHeight == 0)
      return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
  }

  HRESULT OnConnected() override {
    // The format handed out with each frame; its image size is what a frame
    // holds, so the callback knows how many bytes to copy.
    format_ = *Input().ConnectedType().VideoInfo();
    BITMAPINFOHEADER& bih = format_.bmiHeader;
    const DWORD stride = (static_cast<DWORD>(bih.biWidth) * 3 + 3) & ~3u;
    const DWORD rows = static_cast<DWORD>(bih.biHeight < 0 ? -bih.biHeight : bih.biHeight);
    bih.biSizeImage = stride * rows;
    dropsUnread_ = PeerDropsSamples();
    return S_OK;
  }

 protected:
  // The library repositions with the graph paused and runs it again once
  // the counters are set; a stop ends the stream. Either ends the wait of a
  // record held back.
  void StateChanged() override { OpenGate(); }

  HRESULT TransformInPlace(IMediaSample* sample) override {
    FrameData frame = {};
    REFERENCE_TIME start = 0, stop = 0;
    const bool timed = SUCCEEDED(sample->GetTime(&start, &stop));
    if (!timed) start = stop = 0;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    // A short sample is passed on but not handed out: the callback copies
    // biSizeImage bytes.
    if (data && sample->GetActualDataLength() >= static_cast<LONG>(format_.bmiHeader.biSizeImage)) {
      frame.pImage = data;
      frame.pFormat = &format_;
      frame.timeStamp = start;
      // The library numbers the frames; it may keep the sample's block when
      // nothing after this filter reads it.
      ComPtr<IBlockExchange> exchange;
      if (dropsUnread_ && SUCCEEDED(sample->QueryInterface(IID_IBlockExchange, exchange.put_void())) &&
          !exchange->Exchangeable())
        exchange.reset();
      frame.frameNumber = exchange ? kBreakoutFrameBlockOffered : -1;
      const bool handed = HandOut(&frame);
      if (exchange && frame.pImage != data)
        exchange->ExchangeBlock(frame.pImage, static_cast<LONG>(format_.bmiHeader.biSizeImage));
      if (!handed || frame.frameNumber == kBreakoutFrameRefused) return S_OK;
    }
    if (timed) nextUndelivered_ = segmentStart_ + stop;
    return S_OK;
  }

 private:
  // Calls the bound callback with the record, again while it asks for that
  // (once the gate has opened since); false when a flush began first (the
  // record is from before a new position, and the input stays flushing
  // until this thread ends the flush with the next segment) or the filter
  // stopped while the record waited.
  bool HandOut(FrameData* record) {
    const BreakoutFunction callback = Bind(record);
    if (!callback) return true;
    const int64_t number = record->frameNumber;
    for (;;) {
      // Noted before the call: a gate opened while the callback runs counts.
      const unsigned openings = gateOpenings_.load();
      if (Input().Flushing()) return false;
      record->frameNumber = number;
      callback(record);
      if (record->frameNumber != kBreakoutFrameRetry) return true;
      std::unique_lock guard(gateLock_);
      gateOpened_.wait(guard, [&] { return gateOpenings_.load() != openings; });
      // A stop ends the stream: the record is not handed again.
      if (State() == State_Stopped) return false;
    }
  }

  // Hands the callback a record without an image that tells it of an event.
  void Notify(int64_t event) {
    FrameData record = {};
    record.frameNumber = event;
    if (const BreakoutFunction callback = Bind(&record)) callback(&record);
  }

  // The bound callback, with the values it is bound with written into the
  // record.
  BreakoutFunction Bind(FrameData* record) {
    std::lock_guard guard(bindingLock_);
    record->iSource = iSource_;
    record->userValue = userValue_;
    return callback_;
  }

  // The null renderer at the end of the library's chains drops each sample
  // once its time has come without reading it.
  bool PeerDropsSamples() {
    IPin* peer = Output().Peer();
    PIN_INFO info = {};
    if (!peer || FAILED(peer->QueryPinInfo(&info)) || !info.pFilter) return false;
    CLSID clsid = {};
    const bool drops = SUCCEEDED(info.pFilter->GetClassID(&clsid)) && clsid == CLSID_NullRenderer;
    info.pFilter->Release();
    return drops;
  }

  void OpenGate() {
    std::lock_guard guard(gateLock_);
    ++gateOpenings_;
    gateOpened_.notify_all();
  }

  std::mutex bindingLock_;
  BreakoutFunction callback_ = nullptr;
  int iSource_ = -1;
  int userValue_ = 0;
  VIDEOINFOHEADER format_ = {};  // written while stopped, read while streaming
  bool dropsUnread_ = false;     // likewise
  // Streaming thread only:
  REFERENCE_TIME segmentStart_ = 0;
  // Read by the source when it resumes the stream, on the same thread.
  std::atomic<REFERENCE_TIME> nextUndelivered_{0};
  std::atomic<bool> segmentSeen_{false};
  // A record that the callback cannot take during a reposition waits here
  // until the next state change (the run that ends the reposition, or a
  // stop) or flush.
  std::mutex gateLock_;
  std::condition_variable gateOpened_;
  std::atomic<unsigned> gateOpenings_{0};
};

PlatformClassRegistration g_registration(CLSID_VideoBreakout, CreateComInstance<VideoBreakoutFilter>);

}  // namespace
