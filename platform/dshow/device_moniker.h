// The moniker of one video input device and its property bag.
#pragma once

#include <platform/com_ptr.h>
#include <platform/devices.h>

#include "../filters/video_input_devices.h"

// A new moniker for the device, with one reference; null when out of memory.
IMoniker* NewDeviceMoniker(const VideoInputDevice& device);
