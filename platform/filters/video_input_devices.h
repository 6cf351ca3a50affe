// The devices of the video input device category, as the system device
// enumerator lists them: V4L2 capture nodes, then virtual cameras.
#pragma once

#include <platform/dshow.h>
#include <platform/host.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

struct VirtualCameraDescription {
  std::u16string name;
  VirtualCameraFormat format = VIRTUAL_CAMERA_RGB24;
  std::vector<VirtualCameraMode> modes;  // never empty
  int skipEvery = 0;                     // misses every skipEvery-th frame; 0: none
  // Shared by the registration and every filter made from it; set once the
  // camera is unplugged.
  std::shared_ptr<std::atomic<bool>> unplugged = std::make_shared<std::atomic<bool>>(false);
};

struct VideoInputDevice {
  std::u16string name;
  std::string path;  // the V4L2 device node; empty for a virtual camera
  VirtualCameraDescription camera;
};

// A name given in UTF-8 (a driver's card name, a host's camera name).
std::u16string DeviceName(const std::string& utf8);

// V4L2 capture nodes in /dev/video* order, one per device that captures video.
std::vector<VideoInputDevice> ListV4l2CaptureDevices();
// Host-registered cameras, then those of TOBRIX_VIRTUAL_CAMERAS, read now.
std::vector<VideoInputDevice> ListVirtualCameras();
// The video input device category as it is now: V4L2 nodes, then cameras.
std::vector<VideoInputDevice> ListVideoInputDevices();

// The filter of a device, with one reference.
HRESULT CreateV4l2CaptureFilter(const std::string& path, IBaseFilter** filter);
HRESULT CreateVirtualCamera(const VirtualCameraDescription& camera, IBaseFilter** filter);
