// The DV video decoder: DV frames (NTSC 720x480, PAL 720x576) to RGB24 at
// the display resolution chosen through IIPDVDec.
#include <platform/device_decoders.h>

#include "capture_stream.h"
#include "device_decoder.h"

#include <atomic>

namespace {

class DvVideoDecoder : public WithInterfaces<DeviceDecoder, IIPDVDec> {
 public:
  DvVideoDecoder() : WithInterfaces(CLSID_DVVideoCodec, MEDIASUBTYPE_dvsd, AV_CODEC_ID_DVVIDEO) {}

  HRESULT get_IPDisplay(int* displayPix) override {
    if (!displayPix) return E_POINTER;
    *displayPix = resolution_.load();
    return S_OK;
  }

  HRESULT put_IPDisplay(int displayPix) override {
    if (displayPix < DVRESOLUTION_FULL || displayPix > DVRESOLUTION_DC) return E_INVALIDARG;
    int previous;
    {
      std::lock_guard guard(Lock());
      if (State() != State_Stopped) return VFW_E_NOT_STOPPED;
      previous = resolution_.exchange(displayPix);
      if (previous == displayPix || !Output().IsConnected()) return S_OK;
    }
    // The graph's lock comes before the filter's: reconnect without ours.
    return ReconnectDownstream(Output(), [&] { resolution_ = previous; });
  }

 protected:
  bool SizeAccepted(LONG width, LONG height) override { return width == 720 && (height == 480 || height == 576); }
  // A quarter is 180 wide; the DC picture keeps 88 of the 90 columns, as
  // DV's own DC image does.
  SIZE OutputSize(LONG width, LONG height) override {
    switch (resolution_.load()) {
      case DVRESOLUTION_HALF:
        return {width / 2, height / 2};
      case DVRESOLUTION_QUARTER:
        return {width / 4, height / 4};
      case DVRESOLUTION_DC:
        return {88, height / 8};
      default:
        return {width, height};
    }
  }

 private:
  std::atomic<int> resolution_{DVRESOLUTION_FULL};
};

PlatformClassRegistration g_registration(CLSID_DVVideoCodec, CreateComInstance<DvVideoDecoder>);

constexpr REGPINTYPES kTakes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_dvsd}};
FilterRegistrationEntry g_filter({CLSID_DVVideoCodec, u"DV Video Decoder", MERIT_NORMAL, FilterRole::Transform, kTakes,
                                  1, nullptr});

}  // namespace
