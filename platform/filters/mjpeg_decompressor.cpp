// The MJPEG decompressor: Motion JPEG frames of any size to RGB24 of the
// same size.
#include <platform/device_decoders.h>

#include "device_decoder.h"

namespace {

class MjpegDecompressor : public DeviceDecoder {
 public:
  MjpegDecompressor() : DeviceDecoder(CLSID_MjpegDec, MEDIASUBTYPE_MJPG, AV_CODEC_ID_MJPEG) {}

 protected:
  bool SizeAccepted(LONG width, LONG height) override {
    return width > 0 && height > 0 && width <= 16384 && height <= 16384;
  }
  SIZE OutputSize(LONG width, LONG height) override { return {width, height}; }
};

PlatformClassRegistration g_registration(CLSID_MjpegDec, CreateComInstance<MjpegDecompressor>);

constexpr REGPINTYPES kTakes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_MJPG}};
FilterRegistrationEntry g_filter({CLSID_MjpegDec, u"MJPEG Decompressor", MERIT_NORMAL, FilterRole::Transform, kTakes,
                                  1, nullptr});

}  // namespace
