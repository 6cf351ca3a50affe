/*
 * Drives the library for the stream tests: the fixture starts and closes it around each test, and
 * the helpers add cameras and poll frames. SetUp also restarts the camera count from which
 * AddCamera numbers devices. Both frame takers poll GetImage without waiting and copy what they
 * need before asking for that stream's next frame.
 */
#include "stream_host.h"

#include <platform/filters/test_pattern_source.h>
#include <platform/host.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

// Counts AddCamera calls only; a camera registered directly through HostAddVirtualCamera does not
// advance it.
int g_cameras = 0;

}  // namespace

void StreamsTest::SetUp() {
  unsetenv("TOBRIX_VIRTUAL_CAMERAS");
  HostRemoveVirtualCameras();
  g_cameras = 0;
  ASSERT_EQ(InitTOBRIX(nullptr, nullptr), 1);
}

void StreamsTest::TearDown() {
  // EXPECT rather than ASSERT, so the library is closed and the cameras removed even when the stop
  // times out.
  EXPECT_TRUE(StopAndWait());
  CloseTOBRIX();
  HostRemoveVirtualCameras();
}

bool StopAndWait(double seconds) {
  return StopVideoAndWait(static_cast<int>(seconds * 1000)) == 1;
}

std::map<int, std::vector<TakenFrame>> TakeFrames(const std::vector<int>& streams, size_t count, double seconds,
                                                  const std::map<int, PictureSize>& patterns) {
  std::map<int, std::vector<TakenFrame>> taken;
  // Gives each stream an entry up front; otherwise enough() would overlook a stream that has
  // delivered nothing.
  for (int stream : streams) taken[stream];
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  auto enough = [&] {
    for (auto& [stream, frames] : taken)
      if (frames.size() < count) return false;
    return true;
  };
  while (!enough() && std::chrono::steady_clock::now() < end) {
    bool any = false;
    for (int stream : streams) {
      FrameData* frame = GetImage(stream, 0);
      if (!frame) continue;
      any = true;
      TakenFrame kept{frame->iSource, frame->userValue, frame->frameNumber};
      if (auto size = patterns.find(stream); size != patterns.end() && frame->pImage)
        kept.patternIndex = ReadTestPatternIndex(frame->pImage, size->second.width, size->second.height);
      // A fast stream may end with more than count frames, since it is still read while slower
      // ones catch up.
      taken[stream].push_back(kept);
    }
    if (!any) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return taken;
}

std::vector<TakenPicture> TakePictures(int iSource, size_t count, double seconds) {
  std::vector<TakenPicture> taken;
  VIDEOINFOHEADER format = {};
  if (!GetStreamFormat(iSource, &format)) return taken;
  // Rows round up to four bytes: width 98 gives 294, padded to 296. The height's sign does not
  // affect the size.
  const size_t bytes = static_cast<size_t>((format.bmiHeader.biWidth * 3 + 3) & ~3) *
                       static_cast<size_t>(std::abs(format.bmiHeader.biHeight));
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (taken.size() < count && std::chrono::steady_clock::now() < end) {
    if (FrameData* frame = GetImage(iSource, 0); frame && frame->pImage)
      taken.push_back({frame->frameNumber, {frame->pImage, frame->pImage + bytes}});
    else
      std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return taken;
}

std::u16string Utf16(const std::string& path) {
  return std::u16string(path.begin(), path.end());
}

int AddCamera(const char* name, VirtualCameraFormat format, LONG width, LONG height, double fps) {
  // Frame time in 100 ns units, truncated: 30 fps gives 333333. A DV camera ignores this mode.
  const VirtualCameraMode mode{width, height, static_cast<REFERENCE_TIME>(10'000'000 / fps)};
  const int added = format == VIRTUAL_CAMERA_DV ? HostAddVirtualCamera(name, format, nullptr, 0)
                                                : HostAddVirtualCamera(name, format, &mode, 1);
  EXPECT_EQ(added, 1) << name;
  return g_cameras++;
}
