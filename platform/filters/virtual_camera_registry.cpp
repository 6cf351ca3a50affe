// The virtual cameras a host registered, and those described in
// TOBRIX_VIRTUAL_CAMERAS:
//   CAMERA[;CAMERA...]   CAMERA = NAME[:FIELD...]
// where a FIELD is a format (RGB24, YUY2, MJPG or DV, any case), a
// comma-separated list of modes WIDTHxHEIGHT@FPS (FPS may have decimals),
// or skip=N for a camera that misses every N-th frame.
// For example 'Test Camera:640x480@30,320x240@15:YUY2;Camcorder:dv'.
#include <platform/text_conversion.h>

#include "video_input_devices.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>

namespace {

// Turns camera descriptions from two sources, host calls and an environment variable, into entries
// of one device list. Both paths meet in Describe, which fills in default modes, checks them and
// gives the camera its own unplug flag. Host cameras stay in a list guarded by g_lock; the
// variable is parsed afresh on each listing. Copies of an entry share its flag, so setting it
// reaches filters already made from that camera.
constexpr REFERENCE_TIME kNtscFrame = 333667;  // 29.97 frames a second
constexpr REFERENCE_TIME kPalFrame = 400000;

std::mutex g_lock;
// Callers hold g_lock for as long as they use the returned reference.
std::vector<VideoInputDevice>& Registered() {
  static std::vector<VideoInputDevice> cameras;
  return cameras;
}

std::vector<VirtualCameraMode> DefaultModes(VirtualCameraFormat format) {
  if (format == VIRTUAL_CAMERA_DV) return {{720, 480, kNtscFrame}, {720, 576, kPalFrame}};
  return {{640, 480, 333333}, {320, 240, 333333}, {1280, 720, 333333}};
}

// Frame times run from 1 to 10000000 units of 100 ns: the stream divides by this time, and one
// frame a second is the slowest rate it offers.
bool ModeFits(VirtualCameraFormat format, const VirtualCameraMode& mode) {
  if (mode.timePerFrame <= 0 || mode.timePerFrame > 10000000) return false;
  if (format == VIRTUAL_CAMERA_DV)
    return mode.width == 720 && (mode.height == 480 || mode.height == 576);
  return mode.width >= 16 && mode.height >= 16 && mode.width <= 8192 && mode.height <= 8192 && !(mode.width & 1);
}

// A camera from its parts; false when a mode does not fit the format.
bool Describe(std::u16string name, VirtualCameraFormat format, std::vector<VirtualCameraMode> modes, int skipEvery,
              VideoInputDevice* device) {
  // A skip of 1 would pass over every frame, since (n + 1) % 1 is always 0, so the stream would
  // never find one due; 0 means no skipping.
  if (name.empty() || skipEvery < 0 || skipEvery == 1) return false;
  if (modes.empty()) modes = DefaultModes(format);
  if (!std::all_of(modes.begin(), modes.end(), [&](const VirtualCameraMode& m) { return ModeFits(format, m); }))
    return false;
  device->name = name;
  device->path.clear();
  // The new flag separates this camera from others of the same name.
  device->camera = {std::move(name), format, std::move(modes), skipEvery, std::make_shared<std::atomic<bool>>(false)};
  return true;
}

// Leaves *format alone when nothing matches, so the caller can try the field as something else.
bool ParseFormat(std::string field, VirtualCameraFormat* format) {
  for (char& c : field) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static const std::pair<const char*, VirtualCameraFormat> kNames[] = {
      {"RGB24", VIRTUAL_CAMERA_RGB24}, {"YUY2", VIRTUAL_CAMERA_YUY2}, {"MJPG", VIRTUAL_CAMERA_MJPG},
      {"DV", VIRTUAL_CAMERA_DV}};
  for (const auto& [text, value] : kNames)
    if (field == text) {
      *format = value;
      return true;
    }
  return false;
}

bool ParseModes(const std::string& field, std::vector<VirtualCameraMode>* modes) {
  std::stringstream list(field);
  std::string item;
  while (std::getline(list, item, ',')) {
    long width = 0, height = 0;
    double fps = 0;
    char x = 0, at = 0, rest = 0;
    // Exactly 5 conversions means the item ended after the rate; a stray character would fill rest
    // and make it 6. The negated range test also turns away a NaN rate.
    if (std::sscanf(item.c_str(), "%ld%c%ld%c%lf%c", &width, &x, &height, &at, &fps, &rest) != 5 || x != 'x' ||
        at != '@' || !(fps >= 1 && fps <= 1000) || width <= 0 || height <= 0 || width > 8192 || height > 8192)
      return false;
    // 29.97 gives 10000000 / 29.97, rounded to 333667, the same as kNtscFrame.
    modes->push_back({static_cast<LONG>(width), static_cast<LONG>(height),
                      static_cast<REFERENCE_TIME>(std::llround(10000000.0 / fps))});
  }
  return !modes->empty();
}

bool ParseSkip(const std::string& field, int* skipEvery) {
  int every = 0;
  char rest = 0;
  if (std::sscanf(field.c_str(), "skip=%d%c", &every, &rest) != 1 || every < 2) return false;
  *skipEvery = every;
  return true;
}

// One camera of the variable; false when it does not parse.
bool ParseCamera(const std::string& text, VideoInputDevice* device) {
  std::stringstream fields(text);
  std::string name, field;
  std::getline(fields, name, ':');
  VirtualCameraFormat format = VIRTUAL_CAMERA_RGB24;
  std::vector<VirtualCameraMode> modes;
  int skipEvery = 0;
  // Fields may come in any order: a later format or skip replaces an earlier one, mode lists add
  // up, and modes are checked against the final format only in Describe. An empty field between
  // two colons fails all three parsers and rejects the camera.
  while (std::getline(fields, field, ':'))
    if (!ParseFormat(field, &format) && !ParseModes(field, &modes) && !ParseSkip(field, &skipEvery)) return false;
  return Describe(DeviceName(name), format, std::move(modes), skipEvery, device);
}

std::vector<VideoInputDevice> FromEnvironment() {
  std::vector<VideoInputDevice> cameras;
  const char* variable = std::getenv("TOBRIX_VIRTUAL_CAMERAS");
  if (!variable) return cameras;
  std::stringstream list(variable);
  std::string text;
  while (std::getline(list, text, ';')) {
    VideoInputDevice device;
    if (ParseCamera(text, &device)) cameras.push_back(std::move(device));  // a bad entry is left out
  }
  return cameras;
}

}  // namespace

std::u16string DeviceName(const std::string& utf8) {
  if (utf8.empty()) return {};
  // The first call only measures. With an explicit length no terminator is counted, so n is
  // exactly the string's size.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::u16string out(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

int HostAddVirtualCamera(const char* name, VirtualCameraFormat format, const VirtualCameraMode* modes, int count) {
  return HostAddSkippingVirtualCamera(name, format, modes, count, 0);
}

int HostAddSkippingVirtualCamera(const char* name, VirtualCameraFormat format, const VirtualCameraMode* modes,
                                 int count, int skipEvery) {
  // Null modes are fine with a count of 0, which selects the format's default modes.
  if (!name || count < 0 || (count > 0 && !modes) || format < VIRTUAL_CAMERA_RGB24 || format > VIRTUAL_CAMERA_DV)
    return 0;
  VideoInputDevice device;
  if (!Describe(DeviceName(name), format, std::vector<VirtualCameraMode>(modes, modes + count), skipEvery, &device))
    return 0;
  std::lock_guard guard(g_lock);
  Registered().push_back(std::move(device));
  return 1;
}

// Leaves the unplug flags unset, so filters already made from these cameras keep running.
void HostRemoveVirtualCameras() {
  std::lock_guard guard(g_lock);
  Registered().clear();
}

// Takes every registered camera of that name off the list and sets its flag; a running stream sees
// it at its next frame, reports the device lost and ends. Cameras from the variable are not
// searched.
int HostUnplugVirtualCamera(const char* name) {
  if (!name) return 0;
  const std::u16string unplugged = DeviceName(name);
  std::lock_guard guard(g_lock);
  return std::erase_if(Registered(), [&](const VideoInputDevice& camera) {
           if (camera.name != unplugged) return false;
           camera.camera.unplugged->store(true);
           return true;
         }) > 0;
}

std::vector<VideoInputDevice> ListVirtualCameras() {
  std::vector<VideoInputDevice> cameras;
  {
    // The lock covers only the copy; the variable is parsed after it is released.
    std::lock_guard guard(g_lock);
    cameras = Registered();
  }
  for (VideoInputDevice& camera : FromEnvironment()) cameras.push_back(std::move(camera));
  return cameras;
}
