// A real V4L2 device stream through the whole library, against the kernel's
// vivid driver; runs inside the v4l2-vm (see .ci/run), not by ctest.
#include "stream_host.h"

#include <core/library_state.h>
#include <filters/video_input_devices.h>
#include <graph/video_graph.h>
#include <graphutil/pin_utils.h>
#include <platform/stream_config.h>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <set>
#include <thread>

namespace {

using V4l2StreamTest = StreamsTest;

// The size of a capability of the device's capture pin other than the
// current one, as a format to set.
bool OtherCapability(const VIDEOINFOHEADER& current, VIDEOINFOHEADER* other) {
  ComPtr<IPin> pin;
  if (FAILED(GetFilterPin(g_pGraph->chains[0].pSrcFilter.get(), PINDIR_OUTPUT, pin.put()))) return false;
  ComPtr<IAMStreamConfig> config = pin.As<IAMStreamConfig>();
  int count = 0, size = 0;
  if (!config || FAILED(config->GetNumberOfCapabilities(&count, &size))) return false;
  for (int i = 0; i < count; ++i) {
    AM_MEDIA_TYPE* type = nullptr;
    VIDEO_STREAM_CONFIG_CAPS caps;
    if (config->GetStreamCaps(i, &type, reinterpret_cast<BYTE*>(&caps)) != S_OK) continue;
    const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat);
    const bool differs = type->subtype == MEDIASUBTYPE_RGB24 && info->bmiHeader.biWidth != current.bmiHeader.biWidth;
    if (differs) *other = *info;
    DeleteMediaType(type);
    if (differs) return true;
  }
  return false;
}

// Presses vivid's "Disconnect" button on the device node, as an unplugged
// USB camera: the node fails every call from then on, until it is closed.
bool PressDisconnect(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK);
  if (fd < 0) return false;
  bool pressed = false;
  v4l2_queryctrl query = {};
  query.id = V4L2_CTRL_FLAG_NEXT_CTRL;
  while (!pressed && ioctl(fd, VIDIOC_QUERYCTRL, &query) == 0) {
    if (std::strcmp(reinterpret_cast<const char*>(query.name), "Disconnect") == 0) {
      v4l2_control control = {query.id, 1};
      pressed = ioctl(fd, VIDIOC_S_CTRL, &control) == 0;
    }
    query.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
  }
  close(fd);
  return pressed;
}

}  // namespace

TEST_F(V4l2StreamTest, DeviceStreamPlaysStopsAndChangesFormat) {
  char name[64] = {};
  ASSERT_EQ(GetSourceFilterName(0, name, sizeof name), 1);
  EXPECT_EQ(std::string(name, 5), "vivid");
  ASSERT_EQ(InitVideo(0, 42), 1);
  EXPECT_EQ(GetImage(0, 0), nullptr);  // no buffer before PlayVideo
  VIDEOINFOHEADER format = {};
  ASSERT_EQ(GetStreamFormat(0, &format), 1);
  EXPECT_GT(format.bmiHeader.biWidth, 0);

  ASSERT_EQ(PlayVideo(), 1);
  FrameData* waited = GetImage(0, 1);
  ASSERT_NE(waited, nullptr);
  EXPECT_EQ(waited->userValue, 42);
  const int64_t first = waited->frameNumber;
  EXPECT_GE(first, 1);
  auto taken = TakeFrames({0}, 5, 20);
  ASSERT_EQ(taken[0].size(), 5u);
  EXPECT_GT(taken[0].front().frameNumber, first);
  ASSERT_TRUE(StopAndWait());
  EXPECT_EQ(GetImage(0, 0), nullptr);

  VIDEOINFOHEADER other = {};
  ASSERT_TRUE(OtherCapability(format, &other)) << "vivid offers one RGB24 size only";
  ASSERT_EQ(SetStreamFormat(0, &other), 1);
  VIDEOINFOHEADER now = {};
  ASSERT_EQ(GetStreamFormat(0, &now), 1);
  EXPECT_EQ(now.bmiHeader.biWidth, other.bmiHeader.biWidth);
  EXPECT_EQ(now.bmiHeader.biHeight, other.bmiHeader.biHeight);
  ASSERT_EQ(PlayVideo(), 1);
  EXPECT_NE(GetImage(0, 1), nullptr);
}

// Runs last: the device it disconnects stays gone. A host waits for a frame
// when the device goes away: the wait ends, and the stream says why.
TEST_F(V4l2StreamTest, ADisconnectedDeviceEndsAWaitingReadAndIsReportedLost) {
  const std::vector<VideoInputDevice> devices = ListV4l2CaptureDevices();
  ASSERT_FALSE(devices.empty());
  const int lost = static_cast<int>(devices.size()) - 1;
  ASSERT_EQ(InitVideo(lost, 0), 1);
  ASSERT_EQ(PlayVideo(), 1);
  ASSERT_NE(GetImage(lost, 1), nullptr);
  int state = -1;
  HRESULT result = -1;
  ASSERT_EQ(GetStreamState(lost, &state, &result), 1);
  EXPECT_EQ(state, STREAM_STATE_PLAYING);

  std::future<void> waiting = std::async(std::launch::async, [&] {
    while (GetImage(lost, 1)) {
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(PressDisconnect(devices[lost].path)) << devices[lost].path << " has no Disconnect control";
  const bool ended = waiting.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (!ended) StopAndWait();  // ends the wait, so that the test fails instead of hanging
  waiting.wait();
  ASSERT_TRUE(ended) << "GetImage(i, 1) still waited 10 s after the device went away";

  ASSERT_EQ(GetStreamState(lost, &state, &result), 1);
  EXPECT_EQ(state, STREAM_STATE_DEVICE_LOST);
  EXPECT_EQ(result, HRESULT_DEVICE_NOT_CONNECTED);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(GetImage(lost, 1), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}
