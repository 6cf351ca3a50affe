// Real V4L2 capture against the kernel's vivid driver; runs inside the
// v4l2-vm with two vivid devices, a webcam and a TV input
// (`run --devs 2 --vivid-opts input_types=0,1`).
#include <graphutil/video_input_devices.h>
#include <platform/devices.h>
#include <platform/host.h>
#include <platform/property_pages.h>
#include <platform/video_proc_amp.h>
#include <support/dbg_capture.h>
#include <tobrix.h>

#include "device_chain.h"
#include "v4l2_device.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace {

// The index of the capability with this subtype and size, or -1.
int FindCapability(IAMStreamConfig* config, const GUID& subtype, LONG width, LONG height) {
  // Both start at zero, so a failed count query leaves the loop without a turn and the answer is
  // -1.
  int count = 0, size = 0;
  config->GetNumberOfCapabilities(&count, &size);
  for (int i = 0; i < count; ++i) {
    AM_MEDIA_TYPE* type = nullptr;
    VIDEO_STREAM_CONFIG_CAPS caps;
    // An index that does not answer S_OK is passed over before type is read, since type may still
    // be null then.
    if (config->GetStreamCaps(i, &type, reinterpret_cast<BYTE*>(&caps)) != S_OK) continue;
    const BITMAPINFOHEADER& bih = VideoInfoOf(*type)->bmiHeader;
    const bool match = type->subtype == subtype && bih.biWidth == width && bih.biHeight == height;
    // The match is worked out first because bih refers into the format block that is freed here.
    // Freeing before the return covers the matching type too.
    DeleteMediaType(type);
    if (match) return i;
  }
  return -1;
}

// Sets a vivid control by its name on a handle of our own.
bool SetControl(const char* path, const char* name, int value) {
  const int fd = open(path, O_RDWR);
  if (fd < 0) return false;
  v4l2_queryctrl query = {};
  // With this flag the driver answers with the next control above the given id, so starting from
  // the flag alone yields the first one.
  query.id = V4L2_CTRL_FLAG_NEXT_CTRL;
  bool done = false;
  // The walk ends at the first match that could be set, or when the query fails because no control
  // is left. In the second case done is still false.
  while (!done && ioctl(fd, VIDIOC_QUERYCTRL, &query) == 0) {
    if (std::strcmp(reinterpret_cast<const char*>(query.name), name) == 0) {
      // The query has replaced the id with that of the control found, without the flag, so it can
      // be used as it is.
      v4l2_control control = {query.id, value};
      done = ioctl(fd, VIDIOC_S_CTRL, &control) == 0;
    }
    // The flag has to be set again for each step, because the driver's answer overwrote it.
    // Without it the same control would be queried over and over.
    query.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
  }
  close(fd);
  return done;
}

class V4l2DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Virtual cameras belong to the host and outlive a fixture, so any left by an earlier test
    // would add to the counts expected here.
    HostRemoveVirtualCameras();
    CoInitialize(nullptr);
  }
  void TearDown() override { CoUninitialize(); }
};

TEST_F(V4l2DeviceTest, EnumeratorListsTheCaptureDevicesFirst) {
  ASSERT_EQ(HostAddVirtualCamera("After Them", VIRTUAL_CAMERA_RGB24, nullptr, 0), 1);
  std::vector<char> names(8 * 64);
  ASSERT_EQ(GetSourceFilterNames(names.data(), 8, 64), 3);
  // Names lie in slots of 64 bytes, so device k starts at k * 64 and the virtual camera, third in
  // the list, at 128. Only the first five letters are compared for the real devices.
  for (int k = 0; k < 2; ++k) EXPECT_EQ(std::string(names.data() + k * 64, 5), "vivid") << names.data() + k * 64;
  EXPECT_STREQ(names.data() + 128, "After Them");
  HostRemoveVirtualCameras();
}

// Two devices of the same name differ in their nodes; each tells the
// formats it enumerates, with the range of its intervals; a virtual camera
// after them has no node.
TEST_F(V4l2DeviceTest, DescriptionGivesEachDevicesNodeAndFormats) {
  ASSERT_EQ(HostAddVirtualCamera("After Them", VIRTUAL_CAMERA_YUY2, nullptr, 0), 1);
  std::vector<std::string> nodes;
  for (int index = 0; index < 2; ++index) {
    char node[64] = "unwritten";
    std::vector<VideoInputFormat> formats(512);
    const int count = HostDescribeVideoInputDevice(index, node, sizeof node, formats.data(), 512);
    ASSERT_GT(count, 0) << index;
    // The count can exceed the room given, as the last part of this test shows. Growing the vector
    // to such a count would add entries that were never written.
    ASSERT_LE(count, 512);
    formats.resize(count);
    nodes.push_back(node);
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(nodes.back().rfind("/dev/video", 0), 0u) << node;
    const auto yuyv640 = std::find_if(formats.begin(), formats.end(), [](const VideoInputFormat& format) {
      return format.fourcc == V4L2_PIX_FMT_YUYV && format.width == 640 && format.height == 480;
    });
    ASSERT_NE(yuyv640, formats.end()) << node;
    // The check below compares the two fractions by cross products, which needs parts that are not
    // zero. An interval of 1/60 up to 1/5 gives 1 * 5 <= 1 * 60. The products are taken in 64 bits
    // so that they cannot wrap.
    EXPECT_GT(yuyv640->minNumerator, 0u);
    EXPECT_GT(yuyv640->minDenominator, 0u);
    // The shortest interval comes first: min <= max.
    EXPECT_LE(uint64_t{yuyv640->minNumerator} * yuyv640->maxDenominator,
              uint64_t{yuyv640->maxNumerator} * yuyv640->minDenominator);
  }
  EXPECT_NE(nodes[0], nodes[1]);
  char node[64] = "unwritten";
  VideoInputFormat format{};
  // There is room for one format, yet the answer is 3: the count tells how many formats there are
  // and not how many were written. The node is overwritten with an empty string.
  EXPECT_EQ(HostDescribeVideoInputDevice(2, node, sizeof node, &format, 1), 3);
  EXPECT_STREQ(node, "");
  EXPECT_EQ(format.width, 640);
  EXPECT_EQ(HostDescribeVideoInputDevice(3, node, sizeof node, nullptr, 0), -1);
  HostRemoveVirtualCameras();
}

// Each format change through stream configuration takes effect on the
// frames delivered; RGB24 goes straight into the Video Breakout filter.
TEST_F(V4l2DeviceTest, StreamsTheSetFormatAndChangesIt) {
  DeviceChain chain(0);
  ComPtr<IAMStreamConfig> config = chain.Config();
  ASSERT_TRUE(config);
  struct Case {
    GUID subtype;
    LONG width, height;
    bool converted;
  };
  // The last member tells whether a converter is expected between the source and the Video
  // Breakout filter. Only RGB24 goes without one.
  const Case cases[] = {{MEDIASUBTYPE_YUY2, 640, 480, true},
                        {MEDIASUBTYPE_RGB24, 1280, 720, false},
                        {MEDIASUBTYPE_NV12, 320, 180, true},
                        {MEDIASUBTYPE_I420, 640, 360, true}};
  // A plain red picture without text: every format must come out red.
  ASSERT_TRUE(SetControl("/dev/video0", "Test Pattern", 7));
  ASSERT_TRUE(SetControl("/dev/video0", "OSD Text Mode", 2));
  for (const Case& c : cases) {
    const int index = FindCapability(config.get(), c.subtype, c.width, c.height);
    ASSERT_GE(index, 0) << c.width << "x" << c.height;
    ASSERT_EQ(chain.SetCapability(index), S_OK) << c.width << "x" << c.height;
    // This is asked after the format is set, since the filter next to the source depends on the
    // format.
    ComPtr<IBaseFilter> between = chain.FirstIntermediate();
    ASSERT_TRUE(between);
    EXPECT_EQ(NameOf(between.get()), c.converted ? u"Color Space Converter" : u"Video Breakout");
    FrameRecorder::Get().KeepImages(1);
    const std::vector<SeenFrame> frames = RunFor(chain, 4);
    ASSERT_GE(frames.size(), 4u) << c.width << "x" << c.height;
    const std::vector<std::vector<BYTE>> images = FrameRecorder::Get().Images();
    ASSERT_EQ(images.size(), 1u);
    // The first, middle and last pixels are sampled. Dividing by 3 and multiplying again puts the
    // middle offset on the start of a pixel: an image of 320x180 has 172800 bytes and is read at
    // 0, 86400 and 172797.
    for (size_t offset : {size_t{0}, images[0].size() / 2 / 3 * 3, images[0].size() - 3}) {
      const BYTE* bgr = images[0].data() + offset;
      // The bytes are in the order blue, green, red. The limits leave room for the loss in
      // converting from YUV, where pure red does not come back exactly.
      EXPECT_TRUE(bgr[0] < 60 && bgr[1] < 60 && bgr[2] > 180)
          << c.width << "x" << c.height << " at " << offset << ": " << int(bgr[0]) << "," << int(bgr[1]) << ","
          << int(bgr[2]);
    }
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].width, c.width);
      EXPECT_EQ(frames[i].height, c.height);
      // The widths used here give rows that are already a multiple of 4 bytes, such as 320 * 3 =
      // 960, so no row padding enters the size.
      EXPECT_EQ(frames[i].sizeImage, static_cast<DWORD>(c.width * 3 * c.height));
      EXPECT_GE(frames[i].timeStamp, 0);
      if (i) {
        EXPECT_GT(frames[i].timeStamp, frames[i - 1].timeStamp);
      }
    }
  }
}

TEST_F(V4l2DeviceTest, DeviceStreamingElsewhereFailsTheBind) {
  DeviceChain first(1);
  ASSERT_EQ(first.connected, S_OK);
  ASSERT_TRUE(SUCCEEDED(first.control->Run()));
  // Waiting for a frame makes sure that the device is really streaming before the second bind is
  // tried.
  ASSERT_TRUE(FrameRecorder::Get().WaitFor(1, 20));
  IBaseFilter* second = nullptr;
  EXPECT_EQ(GetVideoInputDevice(1, &second), HRESULT_DEVICE_BUSY);
  EXPECT_EQ(second, nullptr);
  first.control->Stop();
  // The first chain still exists at this point, so stopping its stream is enough to free the
  // device for another bind.
  ComPtr<IBaseFilter> again;
  EXPECT_EQ(GetVideoInputDevice(1, again.put()), S_OK) << "free once the other stream stopped";
}

TEST_F(V4l2DeviceTest, UnpluggedDeviceEndsTheStream) {
  DbgCapture log;
  DeviceChain chain(0);
  ASSERT_EQ(chain.connected, S_OK);
  ASSERT_TRUE(SUCCEEDED(chain.control->Run()));
  ASSERT_TRUE(FrameRecorder::Get().WaitFor(2, 20));
  ASSERT_TRUE(SetControl("/dev/video0", "Disconnect", 1));
  // The message comes from the stream at its own time, so the log is polled, for at most 200 * 50
  // ms = 10 seconds.
  for (int i = 0; i < 200 && log.Text().find("stopped delivering") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_NE(log.Text().find("V4L2 capture: /dev/video0 stopped delivering frames ("), std::string::npos) << log.Text();
  // The count is taken after the message has been seen. If it is unchanged 300 ms later, no frame
  // followed the end of the stream.
  const size_t seen = FrameRecorder::Get().Count();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(FrameRecorder::Get().Count(), seen);
  EXPECT_EQ(chain.control->Stop(), S_OK);
}

// A TV input takes a range of sizes: the common ones inside it are offered.
TEST_F(V4l2DeviceTest, RangeOfSizesOffersTheCommonOnes) {
  DeviceChain chain(1);
  ComPtr<IAMStreamConfig> config = chain.Config();
  ASSERT_TRUE(config);
  for (const auto& [width, height] : {std::pair{320, 240}, {640, 480}, {720, 480}, {720, 576}, {1280, 720}})
    EXPECT_GE(FindCapability(config.get(), MEDIASUBTYPE_YUY2, width, height), 0) << width << "x" << height;
  // Being listed is not enough: one of these sizes is also set, and the frames must arrive in it.
  ASSERT_EQ(chain.SetCapability(FindCapability(config.get(), MEDIASUBTYPE_YUY2, 720, 576)), S_OK);
  const std::vector<SeenFrame> frames = RunFor(chain, 3);
  ASSERT_GE(frames.size(), 3u);
  EXPECT_EQ(frames[0].width, 720);
  EXPECT_EQ(frames[0].height, 576);
}

// The settings page works with the device's picture controls.
TEST_F(V4l2DeviceTest, PictureControlsReachTheDevice) {
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(GetVideoInputDevice(0, filter.put()), S_OK);
  ComPtr<ISpecifyPropertyPages> pages = filter.As<ISpecifyPropertyPages>();
  ASSERT_TRUE(pages);
  CAUUID ids = {};
  ASSERT_EQ(pages->GetPages(&ids), S_OK);
  ASSERT_EQ(ids.cElems, 1u);
  EXPECT_EQ(ids.pElems[0], CLSID_VideoDeviceSettingsPage);
  // GetPages hands the array over to its caller, who has to free it with the COM task allocator.
  CoTaskMemFree(ids.pElems);

  ComPtr<IAMVideoProcAmp> controls = filter.As<IAMVideoProcAmp>();
  ASSERT_TRUE(controls);
  LONG min = 0, max = 0, step = 0, initial = 0, caps = 0, value = 0, flags = 0;
  ASSERT_EQ(controls->GetRange(VideoProcAmp_Brightness, &min, &max, &step, &initial, &caps), S_OK);
  EXPECT_LT(min, max);
  EXPECT_TRUE(caps & VideoProcAmp_Flags_Manual);
  // This picks an end of the range that differs from the default, so that a Set without effect
  // shows up on a device still at its default. With a range of 0 to 255 and a default of 128 it is
  // 255; with a default of 255 it is 0.
  const LONG wanted = initial == max ? min : max;
  EXPECT_EQ(controls->Set(VideoProcAmp_Brightness, wanted, VideoProcAmp_Flags_Manual), S_OK);
  EXPECT_EQ(controls->Get(VideoProcAmp_Brightness, &value, &flags), S_OK);
  EXPECT_EQ(value, wanted);
  EXPECT_EQ(flags, VideoProcAmp_Flags_Manual);
  EXPECT_EQ(controls->Set(VideoProcAmp_Brightness, max + 1, VideoProcAmp_Flags_Manual), E_INVALIDARG);
  // A control the device does not have and numbers outside the property list get the same answer.
  EXPECT_EQ(controls->Get(VideoProcAmp_ColorEnable, &value, &flags), E_PROP_ID_UNSUPPORTED);
  EXPECT_EQ(controls->Get(99, &value, &flags), E_PROP_ID_UNSUPPORTED);
  EXPECT_EQ(controls->Get(-1, &value, &flags), E_PROP_ID_UNSUPPORTED);
}

}  // namespace

// The capture thread's stop: a wake ends its wait for a frame at once, and
// every later one, until streaming starts again.
TEST_F(V4l2DeviceTest, AWakeEndsTheWaitForAFrameUntilStreamingStartsAgain) {
  V4l2Device device;
  ASSERT_EQ(device.Open("/dev/video0"), 0);
  ASSERT_EQ(device.StartStreaming(4), 0);
  V4l2Device::Frame frame{};
  // A first frame proves that the stream delivers, so the ECANCELED further down comes from the
  // wake and not from a stream that never ran.
  ASSERT_EQ(device.Dequeue(&frame), 0);
  ASSERT_EQ(device.Requeue(frame.index), 0);
  std::thread waker([&] { device.WakeDequeue(); });
  // The join puts the wake before the next Dequeue. The wake must therefore be remembered, and not
  // merely interrupt a wait that is already under way.
  waker.join();
  EXPECT_EQ(device.Dequeue(&frame), ECANCELED);
  EXPECT_EQ(device.Dequeue(&frame), ECANCELED) << "the wake holds until streaming starts again";
  // Starting again, with no StopStreaming in between, is what clears the wake.
  ASSERT_EQ(device.StartStreaming(4), 0);
  EXPECT_EQ(device.Dequeue(&frame), 0);
  device.StopStreaming();
}
