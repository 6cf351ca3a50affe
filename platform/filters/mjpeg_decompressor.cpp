// The MJPEG decompressor: Motion JPEG frames of any size to RGB24 of the
// same size, through libjpeg-turbo straight into the output; FFmpeg takes
// the frames libjpeg-turbo refuses (two fields in one frame, damage).
#include <platform/device_decoders.h>

#include "codecs/jpeg_decoder.h"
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
  bool DecodeDirect(const BYTE* frame, size_t length, BYTE* rgb, LONG stride) override {
    const SIZE size = ConnectedOutputSize();
    return jpeg_.Decode(frame, length, rgb, size.cx, size.cy, 24, static_cast<size_t>(stride), false);
  }

 private:
  JpegDecoder jpeg_;  // used on the streaming thread only
};

PlatformClassRegistration g_registration(CLSID_MjpegDec, CreateComInstance<MjpegDecompressor>);

constexpr REGPINTYPES kTakes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_MJPG}};
FilterRegistrationEntry g_filter({CLSID_MjpegDec, u"MJPEG Decompressor", MERIT_NORMAL, FilterRole::Transform, kTakes,
                                  1, nullptr});

}  // namespace
