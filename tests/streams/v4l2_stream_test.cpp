// A real V4L2 device stream through the whole library, against the kernel's
// vivid driver; runs inside the v4l2-vm (see .ci/run), not by ctest.
#include "stream_host.h"

#include <core/library_state.h>
#include <graph/video_graph.h>
#include <graphutil/pin_utils.h>
#include <platform/stream_config.h>

#include <set>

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
