// The V4L2 capture filter: one output pin that offers the device's formats
// through stream configuration and delivers its frames from mmap streaming.
// The ioctls live in V4l2Device.
#include <platform/devices.h>
#include <platform/video_proc_amp.h>
#include <tobrix/dbg.h>

#include "capture_stream.h"
#include "errno_text.h"
#include "frame_sample.h"
#include "v4l2_device.h"
#include "video_input_devices.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <iterator>
#include <numeric>

namespace {

inline constexpr CLSID CLSID_V4l2Capture = {0x6B1E7C23, 0x4C0E, 0x4E5A, {0x9C, 0x3B, 0x10, 0x2A, 0x11, 0x7E, 0x50, 0x01}};

// The number asked for. The driver may grant another, and StartStreaming maps as many as it
// grants.
constexpr uint32_t kBuffers = 4;

// Rows of an RGB24 DIB end on a four-byte boundary: 322 pixels are 966 bytes, stored as 968.
LONG RgbStride(LONG width) {
  return (width * 3 + 3) & ~3;
}

// How a device format becomes a media type and how a frame is copied.
enum class Copy { Packed, Planar, FlipRows, SwapAndFlip, Compressed };

// One row ties a device format to its media type. Two rows may share a subtype, as the RGB24 and
// MJPG ones do, so the subtype alone does not lead back to a device format; the stream's listed_
// keeps that choice.
struct PixelFormat {
  uint32_t v4l2;
  const GUID* subtype;
  DWORD compression;
  WORD bitCount;
  Copy copy;
};

// BGR24 and RGB24 both become RGB24 (bottom-up, blue first).
constexpr PixelFormat kFormats[] = {
    {V4L2_PIX_FMT_YUYV, &MEDIASUBTYPE_YUY2, mmioFOURCC('Y', 'U', 'Y', '2'), 16, Copy::Packed},
    {V4L2_PIX_FMT_UYVY, &MEDIASUBTYPE_UYVY, mmioFOURCC('U', 'Y', 'V', 'Y'), 16, Copy::Packed},
    {V4L2_PIX_FMT_NV12, &MEDIASUBTYPE_NV12, mmioFOURCC('N', 'V', '1', '2'), 12, Copy::Planar},
    {V4L2_PIX_FMT_YUV420, &MEDIASUBTYPE_I420, mmioFOURCC('I', '4', '2', '0'), 12, Copy::Planar},
    {V4L2_PIX_FMT_BGR24, &MEDIASUBTYPE_RGB24, BI_RGB, 24, Copy::FlipRows},
    {V4L2_PIX_FMT_RGB24, &MEDIASUBTYPE_RGB24, BI_RGB, 24, Copy::SwapAndFlip},
    {V4L2_PIX_FMT_MJPEG, &MEDIASUBTYPE_MJPG, mmioFOURCC('M', 'J', 'P', 'G'), 24, Copy::Compressed},
    {V4L2_PIX_FMT_JPEG, &MEDIASUBTYPE_MJPG, mmioFOURCC('M', 'J', 'P', 'G'), 24, Copy::Compressed},
};

// Null means the format has no media type here. The stream's constructor skips such formats, so a
// lookup of active_, which comes from listed_, finds its row.
const PixelFormat* FindFormat(uint32_t v4l2) {
  for (const PixelFormat& format : kFormats)
    if (format.v4l2 == v4l2) return &format;
  return nullptr;
}

// Size of a tightly packed output frame; only RGB rows carry padding. At 640 by 480 a planar frame
// is 307200 + 2 * 320 * 240 = 460800 bytes. For compressed frames it is room to copy into, and the
// true length comes with each frame.
DWORD ImageSize(const PixelFormat& format, LONG width, LONG height) {
  switch (format.copy) {
    case Copy::Packed:
      return static_cast<DWORD>(width * 2 * height);
    case Copy::Planar:
      return static_cast<DWORD>(width * height + 2 * (width / 2) * (height / 2));
    case Copy::Compressed:
      return static_cast<DWORD>(width * height * 3 + 4096);
    default:
      return static_cast<DWORD>(RgbStride(width) * height);
  }
}

// Turns a fraction of a second into 100 ns units, rounded to the nearest: 1/30 becomes 333333. The
// denominator must not be 0; EnumerateFrameSizes leaves such intervals out.
REFERENCE_TIME Interval(uint32_t numerator, uint32_t denominator) {
  return std::llround(10000000.0 * numerator / denominator);
}

// Joins the device to the pin. Configure picks the device format and records its layout, Active
// starts the buffers, and FillBuffer takes frames from them on the streaming thread until Inactive
// sets stopping_ and wakes it.
class V4l2CaptureStream : public CaptureStream {
 public:
  // Queries the device at once, so it must already be open. The capabilities and listed_ are built
  // together, one entry of each for a new pair of subtype and size.
  V4l2CaptureStream(BaseFilter* filter, V4l2Device* device, std::string path)
      : CaptureStream(filter, u"Capture"), device_(device), path_(std::move(path)) {
    std::vector<CaptureCapability> capabilities;
    for (const V4l2Device::FrameSize& size : device_->EnumerateFrameSizes()) {
      const PixelFormat* format = FindFormat(size.pixelFormat);
      // An even width is needed where two pixels share chroma. The limit of 16384 keeps the
      // products in ImageSize within a LONG; the largest is 16384 * 16384 * 3 + 4096 = 805310464.
      if (!format || size.width > 16384 || size.height > 16384 || (size.width & 1)) continue;
      // One capability per subtype and size, whichever device format comes first.
      const auto listed = std::find_if(listed_.begin(), listed_.end(), [&](const Listed& l) {
        return *l.subtype == *format->subtype && l.width == size.width && l.height == size.height;
      });
      if (listed != listed_.end()) {
        // BGR24 is a DIB's byte order already: prefer it to RGB24.
        if (size.pixelFormat == V4L2_PIX_FMT_BGR24) listed->pixelFormat = size.pixelFormat;
        continue;
      }
      listed_.push_back({format->subtype, size.width, size.height, size.pixelFormat});
      const LONG w = static_cast<LONG>(size.width), h = static_cast<LONG>(size.height);
      capabilities.push_back(MakeCapability(*format->subtype, format->compression, format->bitCount, w, h,
                                            ImageSize(*format, w, h), Interval(size.minNumerator, size.minDenominator),
                                            Interval(size.maxNumerator, size.maxDenominator)));
    }
    SetCapabilities(std::move(capabilities));
  }

  // CreateV4l2CaptureFilter gives the filter up when this is false, as there would be nothing to
  // connect with.
  bool HasFormats() const { return !listed_.empty(); }

  // The format is set before the buffers are requested, because a V4L2 driver sizes them by it and
  // refuses a change while they exist. If the base class fails to start, streaming is undone here.
  HRESULT Active() override {
    HRESULT hr = Configure(Current());
    if (FAILED(hr)) return hr;
    if (int error = device_->StartStreaming(kBuffers)) {
      dbg("V4L2 capture: cannot stream from %s (%s)\n", path_.c_str(), ErrnoText(error).c_str());
      return error == EBUSY ? HRESULT_DEVICE_BUSY : E_FAIL;
    }
    // Cleared before the base class starts, or FillBuffer could see the flag of the last run and
    // abort.
    stopping_ = false;
    hr = CaptureStream::Active();
    if (FAILED(hr)) device_->StopStreaming();
    return hr;
  }
  // The order matters: the flag is up before the wake, so the loop in FillBuffer finds it when
  // Dequeue returns ECANCELED. StopStreaming comes last because it unmaps the memory CopyFrame
  // reads.
  void Inactive() override {
    stopping_ = true;  // the streaming thread looks at it whenever its poll ends
    device_->WakeDequeue();
    CaptureStream::Inactive();
    device_->StopStreaming();
  }

 protected:
  // Sets the device at once, so a format it refuses fails here and not first in Active, which sets
  // it again.
  HRESULT FormatChanged(const MediaType& type) override { return Configure(type); }

  // Loops until one frame has been copied, so dropped frames never reach the caller. E_ABORT means
  // a stop was asked for; S_FALSE means the device failed and the stream ends.
  HRESULT FillBuffer(IMediaSample* sample) override {
    for (;;) {
      if (stopping_) return E_ABORT;
      V4l2Device::Frame frame;
      const int error = device_->Dequeue(&frame);
      // A wake, not a failure: go round and look at stopping_ again.
      if (error == ECANCELED) continue;
      if (error) {
        ReportDeviceLost(error);
        return S_FALSE;  // ends the stream
      }
      // While paused a live source delivers nothing: the frame is let go.
      HRESULT hr = filter_->State() == State_Running && frame.bytesUsed ? CopyFrame(frame, sample) : S_FALSE;
      // The buffer goes back whether or not it was copied, else the driver would run out of
      // buffers to fill. From here on frame.data may be overwritten, so the copy has to be
      // finished.
      if (int requeue = device_->Requeue(frame.index)) {
        ReportDeviceLost(requeue);
        return S_FALSE;
      }
      // S_FALSE from the copy only drops this frame; the loop waits for the next one.
      if (hr == S_OK) return S_OK;
    }
  }

 private:
  // The device stopped delivering: unplugged, or dequeueing fails. The graph
  // hears of it as a lost device; the stream then ends.
  void ReportDeviceLost(int error) {
    dbg("V4L2 capture: %s stopped delivering frames (%s)\n", path_.c_str(), ErrnoText(error).c_str());
    IBaseFilter* device = filter_;
    // The 0 in the last argument tells the graph that the device was removed; 1 would mean it is
    // back.
    filter_->NotifyEvent(EC_DEVICE_LOST, reinterpret_cast<LONG_PTR>(static_cast<IUnknown*>(device)), 0);
  }

  // Sets the device to the type's format and rate; the pixel format is the
  // one the capability was listed from.
  HRESULT Configure(const MediaType& type) {
    // The type must carry a VIDEOINFOHEADER, since it is dereferenced here.
    const VIDEOINFOHEADER& format = *type.VideoInfo();
    uint32_t pixelFormat = 0;
    // The constructor keeps subtype and size unique, so at most one entry matches. A negative
    // height becomes a huge unsigned number and matches none.
    for (const Listed& l : listed_)
      if (*l.subtype == type.get().subtype && l.width == static_cast<uint32_t>(format.bmiHeader.biWidth) &&
          l.height == static_cast<uint32_t>(format.bmiHeader.biHeight))
        pixelFormat = l.pixelFormat;
    if (!pixelFormat) return VFW_E_INVALIDMEDIATYPE;
    // SetFormat writes back what the driver chose, so these start as the request and end as the
    // answer.
    uint32_t width = format.bmiHeader.biWidth, height = format.bmiHeader.biHeight, stride = 0, size = 0;
    if (int error = device_->SetFormat(pixelFormat, &width, &height, &stride, &size)) {
      dbg("V4L2 capture: %s refuses the format (%s)\n", path_.c_str(), ErrnoText(error).c_str());
      return error == EBUSY ? HRESULT_DEVICE_BUSY : VFW_E_INVALIDMEDIATYPE;
    }
    // A driver may adjust the size instead of failing. The media type promises an exact size, so
    // any other is refused.
    if (width != static_cast<uint32_t>(format.bmiHeader.biWidth) ||
        height != static_cast<uint32_t>(format.bmiHeader.biHeight))
      return VFW_E_INVALIDMEDIATYPE;
    // The rate becomes a reduced fraction of a second: 400000 and 10000000 share the divisor
    // 400000, which gives 1/25. A type without a rate is taken as 333333, about 30 frames a
    // second.
    const auto ticks = static_cast<uint64_t>(format.AvgTimePerFrame > 0 ? format.AvgTimePerFrame : 333333);
    const uint64_t divisor = std::gcd<uint64_t, uint64_t>(ticks, 10000000);
    uint32_t numerator = static_cast<uint32_t>(ticks / divisor), denominator = static_cast<uint32_t>(10000000 / divisor);
    device_->SetFrameInterval(&numerator, &denominator);  // a device without rates keeps its own
    // Recorded only once the device has accepted the format; CopyFrame reads frames by these four
    // values.
    active_ = pixelFormat;
    width_ = static_cast<LONG>(width);
    height_ = static_cast<LONG>(height);
    stride_ = stride;
    return S_OK;
  }

  // Copies one device frame into the sample in the media type's layout and stamps it relative to
  // the graph's start. S_FALSE drops a frame that is too early, too short or too big for the
  // sample. Driver times are microseconds, so they are multiplied by 10 to reach 100 ns units.
  HRESULT CopyFrame(const V4l2Device::Frame& frame, IMediaSample* sample) {
    // Driver times on CLOCK_MONOTONIC share the graph clock's base; a driver
    // with other times gets the time the frame was dequeued.
    REFERENCE_TIME start = (frame.monotonic ? frame.timestampUs * 10 : SystemClockNow()) - filter_->StartTime();
    if (start < 0) return S_FALSE;  // captured before the graph ran
    const PixelFormat& format = *FindFormat(active_);
    BYTE* out = nullptr;
    sample->GetPointer(&out);
    const size_t capacity = static_cast<size_t>(sample->GetSize());
    const size_t image = ImageSize(format, width_, height_);
    size_t length = image;
    // Bytes of picture in a row of the first plane, without padding. The value is not used for
    // compressed frames.
    const size_t rowBytes = format.copy == Copy::Packed ? static_cast<size_t>(width_) * 2
                            : format.copy == Copy::Planar ? static_cast<size_t>(width_)
                                                          : static_cast<size_t>(width_) * 3;
    // A driver may report a stride of 0 or one below the row; the row's own length is then used,
    // so that rows do not overlap.
    const size_t stride = std::max<size_t>(stride_, rowBytes);
    switch (format.copy) {
      case Copy::Compressed:
        length = frame.bytesUsed;
        // A compressed frame that does not fit is dropped whole, since a cut one could not be
        // decoded fully.
        if (length > capacity) return S_FALSE;
        std::memcpy(out, frame.data, length);
        break;
      case Copy::Planar: {
        // The device's planes follow each other at its stride (chroma planes
        // of 4:2:0 at half of it); ours are packed tight.
        const size_t w = static_cast<size_t>(width_), h = static_cast<size_t>(height_);
        const bool nv12 = active_ == V4L2_PIX_FMT_NV12;
        struct Plane {
          size_t rows, bytes, stride;
        };
        // NV12 has one chroma plane of interleaved pairs, as wide as the luma; I420 has two of
        // half the width. At 640 by 480 with stride 640 both need 307200 + 153600 = 460800 bytes.
        // The third plane has no rows for NV12 and drops out of both loops.
        const Plane planes[] = {{h, w, stride},
                                {h / 2, nv12 ? w : w / 2, nv12 ? stride : stride / 2},
                                {nv12 ? 0 : h / 2, w / 2, stride / 2}};
        size_t needed = 0;
        for (const Plane& plane : planes) needed += plane.rows * plane.stride;
        // Both sides are checked before the first row is copied, so a short frame leaves no
        // half-written picture.
        if (frame.bytesUsed < needed || capacity < image) return S_FALSE;
        const uint8_t* in = frame.data;
        BYTE* row = out;
        for (const Plane& plane : planes)
          for (size_t y = 0; y < plane.rows; ++y, in += plane.stride, row += plane.bytes) std::memcpy(row, in, plane.bytes);
        break;
      }
      default: {
        // The last row need not be followed by padding, so only its picture bytes are required.
        // With YUYV at 640 by 480 and a stride of 1344 that is 1344 * 479 + 1280 = 645056 bytes.
        if (frame.bytesUsed < stride * (height_ - 1) + rowBytes || capacity < image) return S_FALSE;
        const size_t outStride = format.copy == Copy::Packed ? rowBytes : static_cast<size_t>(RgbStride(width_));
        for (LONG y = 0; y < height_; ++y) {
          const uint8_t* in = frame.data + stride * y;
          // RGB24 DIBs are bottom-up: the device's top row goes last.
          BYTE* row = out + outStride * (format.copy == Copy::Packed ? y : height_ - 1 - y);
          if (format.copy == Copy::SwapAndFlip) {
            for (size_t x = 0; x < static_cast<size_t>(width_); ++x) {
              // The device sends red first and the DIB wants blue first, so the outer two bytes of
              // each pixel change places.
              row[3 * x] = in[3 * x + 2];
              row[3 * x + 1] = in[3 * x + 1];
              row[3 * x + 2] = in[3 * x];
            }
          } else {
            std::memcpy(row, in, rowBytes);
          }
        }
      }
    }
    // The length is the frame's own for compressed data and the full image size for the rest.
    StampFrame(sample, static_cast<LONG>(length), start, Current().VideoInfo()->AvgTimePerFrame, frame.sequence);
    return S_OK;
  }

  // Owned by V4l2CaptureFilter, which keeps it alive longer than this stream.
  V4l2Device* device_;
  std::string path_;
  // The device format each capability was listed from.
  struct Listed {
    const GUID* subtype;
    uint32_t width, height;
    uint32_t pixelFormat;
  };
  // Filled in the constructor and only read afterwards.
  std::vector<Listed> listed_;
  std::atomic<bool> stopping_{false};
  // The V4L2 format last set by Configure, 0 before that.
  uint32_t active_ = 0;
  LONG width_ = 0, height_ = 0;
  uint32_t stride_ = 0;
};

// The V4L2 control behind each picture control, in VideoProcAmpProperty
// order; V4L2 has no colour switch (0).
constexpr uint32_t kControls[] = {
    V4L2_CID_BRIGHTNESS, V4L2_CID_CONTRAST, V4L2_CID_HUE, V4L2_CID_SATURATION, V4L2_CID_SHARPNESS,
    V4L2_CID_GAMMA,      0,                 V4L2_CID_WHITE_BALANCE_TEMPERATURE, V4L2_CID_BACKLIGHT_COMPENSATION,
    V4L2_CID_GAIN,
};
// Controls whose automatic mode is a control of its own.
uint32_t AutoControlOf(uint32_t id) {
  // Returns 0 where there is no such control, which callers test before they use it. An id of 0
  // ends up there too.
  switch (id) {
    case V4L2_CID_HUE:
      return V4L2_CID_HUE_AUTO;
    case V4L2_CID_WHITE_BALANCE_TEMPERATURE:
      return V4L2_CID_AUTO_WHITE_BALANCE;
    case V4L2_CID_GAIN:
      return V4L2_CID_AUTOGAIN;
    default:
      return 0;
  }
}

// V4L2 answers EINVAL for a control it does not have. The callers below use the same code for a
// property with no V4L2 control, so both are reported as unsupported.
HRESULT ControlError(int error) {
  return error == EINVAL ? E_PROP_ID_UNSUPPORTED : E_FAIL;
}

// Owns the device and its only stream, and maps the picture control properties to V4L2 controls on
// that same device.
class V4l2CaptureFilter : public WithInterfaces<SourceFilter, ISpecifyPropertyPages, IAMVideoProcAmp> {
 public:
  V4l2CaptureFilter(std::unique_ptr<V4l2Device> device, const std::string& path)
      : WithInterfaces(CLSID_V4l2Capture), device_(std::move(device)), stream_(this, device_.get(), path) {
    AddStream(&stream_);
  }
  // Stops while stream_ and device_ still exist.
  ~V4l2CaptureFilter() override { Stop(); }

  bool HasFormats() const { return stream_.HasFormats(); }
  HRESULT GetPages(CAUUID* pages) override { return FillPages(pages, &CLSID_VideoDeviceSettingsPage, 1); }

  // Controls may change while the device streams; the ioctls serialise them.
  HRESULT GetRange(LONG property, LONG* min, LONG* max, LONG* step, LONG* defaultValue, LONG* capsFlags) override {
    if (!min || !max || !step || !defaultValue || !capsFlags) return E_POINTER;
    const uint32_t id = ControlId(property);
    V4l2Device::ControlRange range;
    // An id of 0 skips the ioctl and counts as EINVAL.
    if (int error = id ? device_->QueryControl(id, &range) : EINVAL) return ControlError(error);
    V4l2Device::ControlRange automatic;
    const uint32_t autoId = AutoControlOf(id);
    *min = range.minimum;
    *max = range.maximum;
    *step = range.step;
    *defaultValue = range.defaultValue;
    // QueryControl returns 0 on success, hence the negation: automatic mode is offered only if
    // this device really has the control for it.
    const bool hasAuto = autoId && !device_->QueryControl(autoId, &automatic);
    *capsFlags = VideoProcAmp_Flags_Manual | (hasAuto ? VideoProcAmp_Flags_Auto : 0);
    return S_OK;
  }
  HRESULT Set(LONG property, LONG value, LONG flags) override {
    const uint32_t id = ControlId(property);
    V4l2Device::ControlRange range;
    if (int error = id ? device_->QueryControl(id, &range) : EINVAL) return ControlError(error);
    const uint32_t autoId = AutoControlOf(id);
    // The value is ignored in automatic mode. The property's own control must still exist, as it
    // was queried above.
    if (flags & VideoProcAmp_Flags_Auto) {
      if (!autoId) return E_INVALIDARG;
      return device_->SetControl(autoId, 1) ? E_FAIL : S_OK;
    }
    if (value < range.minimum || value > range.maximum) return E_INVALIDARG;
    // The result is ignored because a device may lack the automatic control and still take a
    // manual value.
    if (autoId) device_->SetControl(autoId, 0);  // a manual value ends the automatic mode
    return device_->SetControl(id, value) ? E_FAIL : S_OK;
  }
  HRESULT Get(LONG property, LONG* value, LONG* flags) override {
    if (!value || !flags) return E_POINTER;
    const uint32_t id = ControlId(property);
    // The automatic flag is reported only if its control can be read and is not 0; if the read
    // fails, the mode counts as manual.
    int32_t current = 0, automatic = 0;
    if (int error = id ? device_->GetControl(id, &current) : EINVAL) return ControlError(error);
    const uint32_t autoId = AutoControlOf(id);
    *value = current;
    *flags = autoId && !device_->GetControl(autoId, &automatic) && automatic ? VideoProcAmp_Flags_Auto
                                                                            : VideoProcAmp_Flags_Manual;
    return S_OK;
  }

 private:
  // A property outside the table gives 0, the same answer as the colour switch at index 6, so
  // callers handle both alike.
  static uint32_t ControlId(LONG property) {
    return property >= 0 && property < static_cast<LONG>(std::size(kControls)) ? kControls[property] : 0;
  }

  // Declared before stream_, whose constructor already queries it and which must be destroyed
  // first.
  std::unique_ptr<V4l2Device> device_;
  V4l2CaptureStream stream_;
};

}  // namespace

// Lists the nodes in the order ListCaptureNodes gives, by node number. The path is what
// CreateV4l2CaptureFilter takes to open the device.
std::vector<VideoInputDevice> ListV4l2CaptureDevices() {
  std::vector<VideoInputDevice> devices;
  for (const V4l2Device::Node& node : V4l2Device::ListCaptureNodes()) {
    VideoInputDevice device;
    device.path = node.path;
    device.name = DeviceName(node.card);
    devices.push_back(std::move(device));
  }
  return devices;
}

// On failure *filter stays null; on success the caller holds the reference and must release it.
HRESULT CreateV4l2CaptureFilter(const std::string& path, IBaseFilter** filter) {
  if (!filter) return E_POINTER;
  *filter = nullptr;
  auto device = std::make_unique<V4l2Device>();
  if (int error = device->Open(path)) {
    dbg("V4L2 capture: cannot open %s (%s)\n", path.c_str(), ErrnoText(error).c_str());
    return error == EBUSY ? HRESULT_DEVICE_BUSY : E_FAIL;
  }
  // Only EBUSY stops here. Another error from this probe is let through, and a format the device
  // cannot set then fails in Configure.
  if (device->CheckNotBusy() == EBUSY) {
    dbg("V4L2 capture: %s is in use\n", path.c_str());
    return HRESULT_DEVICE_BUSY;
  }
  // The filter owns the device from here on, so releasing the filter also closes the node.
  auto* capture = new (std::nothrow) V4l2CaptureFilter(std::move(device), path);
  if (!capture) return E_OUTOFMEMORY;
  if (!capture->HasFormats()) {
    capture->Release();
    return VFW_E_NO_ACCEPTABLE_TYPES;
  }
  *filter = capture;
  return S_OK;
}
