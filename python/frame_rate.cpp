/*
 * Finds a video's frame rate as a reduced fraction, from a media file, an AVI header, a device's
 * intervals or a bare frame time. The media detector gives a double, which has to be turned back
 * into a fraction; the other sources hold integers that only need reducing. Failures end in a rate
 * with num 0.
 */
#include "frame_rate.h"

#include <platform/avifile.h>
#include <platform/host.h>
#include <platform/com_ptr.h>
#include <platform/media_detector.h>
#include <platform/text_conversion.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace {

FrameRate Reduced(int64_t num, int64_t den) {
  if (num <= 0 || den <= 0) return {};
  const int64_t common = std::gcd(num, den);
  return {num / common, den / common};
}

// The fraction nearest to `value` with a denominator up to `limit` (walks
// the continued fraction). FFmpeg's rates are fractions of small terms and
// the detector hands them on as doubles, which hold them to 53 bits, so the
// nearest small fraction is the file's own.
FrameRate NearestFraction(double value, int64_t limit) {
  if (!(value > 0) || !std::isfinite(value)) return {};
  // p1/q1 is the newest approximation and p0/q0 the one before it. For 12.5 the first term, 12,
  // gives 12/1; the rest, 0.5, inverts to 2, which gives (1 + 2 * 12) / (0 + 2 * 1) = 25/2.
  int64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;
  double rest = value;
  for (int step = 0; step < 64; ++step) {
    const double whole = std::floor(rest);
    // Only the first term can be this large, as the test below keeps later ones to about 1e12. The
    // fraction is then still 1/0, which Reduced turns into an unknown rate.
    if (whole > 1e15) break;
    const auto a = static_cast<int64_t>(whole);
    const int64_t q2 = q0 + a * q1;
    if (q2 > limit) break;
    const int64_t p2 = p0 + a * p1;
    p0 = p1, q0 = q1, p1 = p2, q1 = q2;
    // What is left is rounding noise or zero, and inverting it would add a meaningless term.
    if (rest - whole < 1e-12) break;
    rest = 1 / (rest - whole);
  }
  return Reduced(p1, q1);
}

}  // namespace

FrameRate MediaFileRate(const std::string& path) {
  ComPtr<IMediaDet> detector;
  if (FAILED(CoCreateInstance(CLSID_MediaDet, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER, IID_IMediaDet,
                              detector.put_void())))
    return {};
  const std::u16string wide = Utf8ToWide(path);
  BSTR name = SysAllocString(wide.c_str());
  const HRESULT opened = detector->put_Filename(name);
  SysFreeString(name);
  LONG streams = 0;
  if (FAILED(opened) || FAILED(detector->get_OutputStreams(&streams))) return {};
  for (LONG stream = 0; stream < streams; ++stream) {
    GUID type{};
    double rate = 0;
    if (FAILED(detector->put_CurrentStream(stream)) || FAILED(detector->get_StreamType(&type)) ||
        !(type == MEDIATYPE_Video))
      continue;
    if (FAILED(detector->get_FrameRate(&rate))) return {};
    return NearestFraction(rate, int64_t{1} << 20);
  }
  return {};
}

FrameRate AviFileRate(const std::string& path) {
  AVIFileInit();
  PAVIFILE file = nullptr;
  FrameRate rate;
  if (SUCCEEDED(AVIFileOpenA(&file, path.c_str(), OF_READ | OF_SHARE_DENY_WRITE, nullptr))) {
    PAVISTREAM stream = nullptr;
    AVISTREAMINFOA info{};
    if (SUCCEEDED(AVIFileGetStream(file, &stream, streamtypeVIDEO, 0))) {
      if (SUCCEEDED(AVIStreamInfoA(stream, &info, sizeof info))) rate = Reduced(info.dwRate, info.dwScale);
      AVIStreamRelease(stream);
    }
    AVIFileRelease(file);
  }
  AVIFileExit();
  return rate;
}

FrameRate DeviceRate(int device, int width, int height, REFERENCE_TIME timePerFrame) {
  if (timePerFrame <= 0) return {};
  // The device's own intervals are exact: the one of this size that the
  // frame time is rounded from.
  std::vector<VideoInputFormat> formats(256);
  const int count = HostDescribeVideoInputDevice(device, nullptr, 0, formats.data(), static_cast<int>(formats.size()));
  formats.resize(std::clamp(count, 0, static_cast<int>(formats.size())));
  for (const VideoInputFormat& format : formats) {
    if (format.width != width || format.height != height || format.minNumerator == 0) continue;
    // An interval of 1001/30000 s is 333666.67 units and rounds to 333667, so that frame time
    // yields 30000/1001. Taken as it stands it would yield 10000000/333667.
    const double time = 1e7 * format.minNumerator / static_cast<double>(format.minDenominator);
    if (std::llround(time) == timePerFrame) return Reduced(format.minDenominator, format.minNumerator);
  }
  return FrameTimeRate(timePerFrame);
}

FrameRate FrameTimeRate(REFERENCE_TIME timePerFrame) {
  return Reduced(10000000, timePerFrame);
}
