// A virtual camera: a live source of the moving test pattern in real time,
// uncompressed (RGB24, YUY2) or compressed (MJPG, DV) as it was described.
#include "capture_stream.h"
#include "frame_sample.h"
#include "pattern_encoder.h"
#include "video_input_devices.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace {

inline constexpr CLSID CLSID_VirtualCamera = {0x6B1E7C22, 0x4C0E, 0x4E5A, {0x9C, 0x3B, 0x10, 0x2A, 0x11, 0x7E, 0x50, 0x01}};

constexpr REFERENCE_TIME kSlowestFrame = 10000000;  // one frame a second

LONG RgbStride(LONG width) {
  return (width * 3 + 3) & ~3;
}

CaptureCapability CapabilityOf(VirtualCameraFormat format, const VirtualCameraMode& mode) {
  const LONG w = mode.width, h = mode.height;
  const REFERENCE_TIME fastest = mode.timePerFrame;
  switch (format) {
    case VIRTUAL_CAMERA_YUY2:
      return MakeCapability(MEDIASUBTYPE_YUY2, mmioFOURCC('Y', 'U', 'Y', '2'), 16, w, h, w * 2 * h, fastest,
                            kSlowestFrame);
    case VIRTUAL_CAMERA_MJPG:
      return MakeCapability(MEDIASUBTYPE_MJPG, mmioFOURCC('M', 'J', 'P', 'G'), 24, w, h,
                            static_cast<DWORD>(PatternEncoder::MaxFrameSize(PatternEncoder::Codec::Mjpeg, w, h)),
                            fastest, kSlowestFrame);
    case VIRTUAL_CAMERA_DV:  // a DV camera runs at the rate of its system only
      return MakeCapability(MEDIASUBTYPE_dvsd, mmioFOURCC('d', 'v', 's', 'd'), 24, w, h,
                            static_cast<DWORD>(PatternEncoder::MaxFrameSize(PatternEncoder::Codec::Dv, w, h)),
                            fastest, fastest);
    default:
      return MakeCapability(MEDIASUBTYPE_RGB24, BI_RGB, 24, w, h, RgbStride(w) * h, fastest, kSlowestFrame);
  }
}

class VirtualCameraStream : public CaptureStream {
 public:
  VirtualCameraStream(BaseFilter* filter, const VirtualCameraDescription& camera)
      : CaptureStream(filter, u"Capture"), format_(camera.format), skipEvery_(camera.skipEvery), unplugged_(camera.unplugged) {
    std::vector<CaptureCapability> capabilities;
    for (const VirtualCameraMode& mode : camera.modes) capabilities.push_back(CapabilityOf(camera.format, mode));
    SetCapabilities(std::move(capabilities));
  }

  HRESULT Active() override {
    const VIDEOINFOHEADER& format = *Current().VideoInfo();
    width_ = format.bmiHeader.biWidth;
    height_ = format.bmiHeader.biHeight;
    interval_ = format.AvgTimePerFrame;
    next_ = 0;
    encoder_.reset();
    if (format_ == VIRTUAL_CAMERA_MJPG || format_ == VIRTUAL_CAMERA_DV) {
      const auto codec = format_ == VIRTUAL_CAMERA_DV ? PatternEncoder::Codec::Dv : PatternEncoder::Codec::Mjpeg;
      encoder_ = PatternEncoder::Open(codec, width_, height_);
      if (!encoder_) return E_FAIL;
      picture_.assign(static_cast<size_t>(RgbStride(width_)) * height_, 0);
    }
    wake_.Start();
    return CaptureStream::Active();
  }
  void Inactive() override {
    wake_.Stop();
    CaptureStream::Inactive();
  }
  // The filter changed state: a waiting thread looks again.
  void Wake() { wake_.Wake(); }

 protected:
  HRESULT FillBuffer(IMediaSample* sample) override {
    REFERENCE_TIME due = 0;
    if (!WaitForFrame(&due)) return E_ABORT;  // stopping: no end of stream
    if (unplugged_->load()) {
      IBaseFilter* device = filter_;
      filter_->NotifyEvent(EC_DEVICE_LOST, reinterpret_cast<LONG_PTR>(static_cast<IUnknown*>(device)), 0);
      return S_FALSE;  // ends the stream
    }
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    const size_t capacity = static_cast<size_t>(sample->GetSize());
    size_t size = 0;
    if (encoder_) {
      if (DrawTestPattern(MEDIASUBTYPE_RGB24, width_, height_, next_, picture_.data(), picture_.size()))
        size = encoder_->Encode(picture_.data(), data, capacity);
    } else {
      const GUID& subtype = Current().get().subtype;
      if (DrawTestPattern(subtype, width_, height_, next_, data, capacity))
        size = Current().VideoInfo()->bmiHeader.biSizeImage;
    }
    if (!size) return E_FAIL;
    StampFrame(sample, static_cast<LONG>(size), due, interval_, next_++);
    return S_OK;
  }

 private:
  REFERENCE_TIME Now() {
    REFERENCE_TIME now = 0;
    IReferenceClock* clock = filter_->Clock();
    if (!clock || FAILED(clock->GetTime(&now))) now = SystemClockNow();
    return now;
  }

  // Waits on the graph's clock, which a stop's notify also ends.
  void WaitForClock(REFERENCE_TIME time, std::unique_lock<std::mutex>& guard) {
    if (IReferenceClock* clock = filter_->Clock())
      clock->WaitUntil(time, guard, wake_.changed);
    else
      wake_.changed.wait_for(guard, std::chrono::nanoseconds((time - SystemClockNow()) * 100));
  }

  // Waits until the graph runs and frame next_ is due, as a camera's sensor
  // would; a frame whose time has passed is skipped, so a slow consumer sees
  // gaps in the frame numbers, and so is every skipEvery_-th frame of a
  // camera that misses them. False when the pin stops.
  bool WaitForFrame(REFERENCE_TIME* due) {
    std::unique_lock guard(wake_.mutex);
    for (;;) {
      if (wake_.stopping) return false;
      if (filter_->State() == State_Running) {
        const REFERENCE_TIME streamTime = Now() - filter_->StartTime();
        next_ = std::max<LONGLONG>(next_, streamTime / interval_);
        if (skipEvery_ > 0 && (next_ + 1) % skipEvery_ == 0) ++next_;
        const REFERENCE_TIME when = next_ * interval_;
        if (streamTime >= when) {
          *due = std::max<REFERENCE_TIME>(when, 0);
          return true;
        }
        WaitForClock(filter_->StartTime() + when, guard);
      } else {
        wake_.changed.wait(guard);  // the filter's Run, Pause and Stop wake it
      }
    }
  }

  VirtualCameraFormat format_;
  int skipEvery_;
  const std::shared_ptr<std::atomic<bool>> unplugged_;
  CaptureWake wake_;
  // Streaming thread only, set in Active.
  LONG width_ = 0, height_ = 0;
  REFERENCE_TIME interval_ = 1;
  LONGLONG next_ = 0;
  std::unique_ptr<PatternEncoder> encoder_;
  std::vector<BYTE> picture_;
};

class VirtualCamera : public WithInterfaces<SourceFilter, ISpecifyPropertyPages> {
 public:
  explicit VirtualCamera(const VirtualCameraDescription& camera)
      : WithInterfaces(CLSID_VirtualCamera), stream_(this, camera) {
    AddStream(&stream_);
  }
  ~VirtualCamera() override { Stop(); }

  HRESULT GetPages(CAUUID* pages) override { return FillPages(pages, &CLSID_VideoDeviceSettingsPage, 1); }

 protected:
  void StateChanged() override { stream_.Wake(); }

 private:
  VirtualCameraStream stream_;
};

}  // namespace

HRESULT CreateVirtualCamera(const VirtualCameraDescription& camera, IBaseFilter** filter) {
  if (!filter) return E_POINTER;
  *filter = new (std::nothrow) VirtualCamera(camera);
  return *filter ? S_OK : E_OUTOFMEMORY;
}
