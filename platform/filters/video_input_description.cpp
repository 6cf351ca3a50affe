// What a host may list of a video input device beyond its name: the node it
// is and the formats it offers, in the device numbering of the system
// device enumerator.
#include "v4l2_device.h"
#include "video_input_devices.h"

#include <platform/host.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace {

DWORD Fourcc(char a, char b, char c, char d) {
  return static_cast<DWORD>(static_cast<unsigned char>(a)) | static_cast<DWORD>(static_cast<unsigned char>(b)) << 8 |
         static_cast<DWORD>(static_cast<unsigned char>(c)) << 16 | static_cast<DWORD>(static_cast<unsigned char>(d)) << 24;
}

// A camera's frames as it would name them to V4L2.
DWORD CameraFourcc(VirtualCameraFormat format) {
  switch (format) {
    case VIRTUAL_CAMERA_RGB24:
      return Fourcc('R', 'G', 'B', '3');
    case VIRTUAL_CAMERA_YUY2:
      return Fourcc('Y', 'U', 'Y', 'V');
    case VIRTUAL_CAMERA_MJPG:
      return Fourcc('M', 'J', 'P', 'G');
    case VIRTUAL_CAMERA_DV:
      return Fourcc('d', 'v', 's', 'd');
  }
  return 0;
}

// A camera's frame time, kept in 100-ns units, as seconds: its modes are
// given as rates (15, 29.97), so the interval of the whole or NTSC
// (n x 1000/1001) rate whose frame time rounds to it, else the time itself.
std::pair<DWORD, DWORD> CameraInterval(REFERENCE_TIME time) {
  const double rate = 1e7 / static_cast<double>(time);
  const auto roundsTo = [time](uint64_t numerator, uint64_t denominator) {
    return denominator > 0 && std::llround(1e7 * static_cast<double>(numerator) / static_cast<double>(denominator)) == time;
  };
  const auto whole = static_cast<uint64_t>(std::llround(rate));
  if (roundsTo(1, whole)) return {1, static_cast<DWORD>(whole)};
  const auto ntsc = static_cast<uint64_t>(std::llround(rate * 1.001)) * 1000;
  if (roundsTo(1001, ntsc)) {
    const uint64_t common = std::gcd<uint64_t>(1001, ntsc);
    return {static_cast<DWORD>(1001 / common), static_cast<DWORD>(ntsc / common)};
  }
  const uint64_t common = std::gcd<uint64_t>(static_cast<uint64_t>(time), 10000000);
  return {static_cast<DWORD>(static_cast<uint64_t>(time) / common), static_cast<DWORD>(10000000 / common)};
}

std::vector<VideoInputFormat> FormatsOf(const VideoInputDevice& device) {
  std::vector<VideoInputFormat> formats;
  if (!device.path.empty()) {
    V4l2Device v4l2;
    if (v4l2.Open(device.path) != 0) return formats;
    for (const V4l2Device::FrameSize& size : v4l2.EnumerateFrameSizes())
      formats.push_back({size.pixelFormat, static_cast<LONG>(size.width), static_cast<LONG>(size.height),
                         size.minNumerator, size.minDenominator, size.maxNumerator, size.maxDenominator});
    return formats;
  }
  for (const VirtualCameraMode& mode : device.camera.modes) {
    // A camera slows down to one frame a second.
    const auto [numerator, denominator] = CameraInterval(mode.timePerFrame);
    formats.push_back({CameraFourcc(device.camera.format), mode.width, mode.height, numerator, denominator, 1, 1});
  }
  return formats;
}

}  // namespace

std::vector<VideoInputDevice> ListVideoInputDevices() {
  std::vector<VideoInputDevice> devices = ListV4l2CaptureDevices();
  for (VideoInputDevice& camera : ListVirtualCameras()) devices.push_back(std::move(camera));
  return devices;
}

int HostDescribeVideoInputDevice(int index, char* node, int nodeSize, VideoInputFormat* formats, int capacity) {
  const std::vector<VideoInputDevice> devices = ListVideoInputDevices();
  if (index < 0 || static_cast<size_t>(index) >= devices.size()) return -1;
  const VideoInputDevice& device = devices[index];
  if (node && nodeSize > 0) {
    const size_t length = std::min(device.path.size(), static_cast<size_t>(nodeSize - 1));
    std::memcpy(node, device.path.data(), length);
    node[length] = '\0';
  }
  const std::vector<VideoInputFormat> offered = FormatsOf(device);
  if (formats && capacity > 0)
    std::copy_n(offered.begin(), std::min(offered.size(), static_cast<size_t>(capacity)), formats);
  return static_cast<int>(offered.size());
}
