// A stream's frame rate as an exact fraction. The library tells a rate only
// as a frame time in 100-ns units, which 30000/1001 does not fill exactly,
// so a file's rate is read from the file itself.
#pragma once

#include <platform/types.h>

#include <cstdint>
#include <string>

struct FrameRate {
  int64_t num = 0;
  int64_t den = 1;  // num 0: unknown
};

// The rate of the video stream that a media file plays, as the media
// detector reads it.
FrameRate MediaFileRate(const std::string& path);
// The rate of an AVI file's first video stream: its header's rate / scale.
FrameRate AviFileRate(const std::string& path);
// The rate of a frame time in 100-ns units, as it stands.
FrameRate FrameTimeRate(REFERENCE_TIME timePerFrame);
// The rate of device `device` delivering width x height at a frame time
// of `timePerFrame`: the device's own interval for that size where the time
// is rounded from it, else the rate of the time itself.
FrameRate DeviceRate(int device, int width, int height, REFERENCE_TIME timePerFrame);
