// Virtual cameras as live sources in a device stream.
#include <platform/host.h>
#include <platform/property_pages.h>

#include "device_chain.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Registers made-up cameras with the host, opens them as the source of a DeviceChain and checks
// the frames, formats and result codes that come back. A mode is a width, a height and a frame
// interval in 100 ns units, and a camera has to be added before the chain that opens it by number.
// Frames are gathered by RunFor or by the shared FrameRecorder and judged by the index read from
// the picture. The list of cameras outlives a test, so the fixture empties it on both sides; the
// numbering from 0 depends on that.
class VirtualCameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("TOBRIX_VIRTUAL_CAMERAS");
    HostRemoveVirtualCameras();
  }
  void TearDown() override { HostRemoveVirtualCameras(); }
};

// Frames come in real time, numbered by the pattern, stamped with their
// place in the stream.
TEST_F(VirtualCameraTest, UncompressedCamerasStreamLive) {
  const VirtualCameraMode mode = {320, 240, 400000};
  ASSERT_EQ(HostAddVirtualCamera("RGB", VIRTUAL_CAMERA_RGB24, &mode, 1), 1);
  ASSERT_EQ(HostAddVirtualCamera("YUY2", VIRTUAL_CAMERA_YUY2, &mode, 1), 1);
  for (int device : {0, 1}) {
    DeviceChain chain(device);
    ASSERT_EQ(chain.connected, S_OK);
    const std::vector<SeenFrame> frames = RunFor(chain, 6);
    ASSERT_GE(frames.size(), 6u);
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].width, 320);
      EXPECT_EQ(frames[i].height, 240);
      ASSERT_GE(frames[i].index, 0) << "device " << device << " frame " << i;
      // The time is worked out from the index in the picture and not from i, so a frame lost under
      // load does no harm: index 3 has to carry 1200000 even if it is the third to arrive.
      EXPECT_EQ(frames[i].timeStamp, frames[i].index * 400000);
      if (i) {
        EXPECT_GT(frames[i].index, frames[i - 1].index);
      }
    }
  }
}

// A camera that misses every third frame never delivers frames 2, 5, 8, ...;
// the others keep their times.
TEST_F(VirtualCameraTest, ASkippingCameraMissesEveryNthFrame) {
  const VirtualCameraMode mode = {160, 120, 200000};
  // A step of 1 would miss all frames and a negative one has no meaning, so both are refused with
  // 0. They must not leave a device behind either, as device 0 below has to be the third camera.
  EXPECT_EQ(HostAddSkippingVirtualCamera("Once", VIRTUAL_CAMERA_YUY2, &mode, 1, 1), 0);
  EXPECT_EQ(HostAddSkippingVirtualCamera("Never", VIRTUAL_CAMERA_YUY2, &mode, 1, -3), 0);
  ASSERT_EQ(HostAddSkippingVirtualCamera("Skipping", VIRTUAL_CAMERA_YUY2, &mode, 1, 3), 1);
  DeviceChain chain(0);
  ASSERT_EQ(chain.connected, S_OK);
  const std::vector<SeenFrame> frames = RunFor(chain, 8);
  ASSERT_GE(frames.size(), 8u);
  for (const SeenFrame& frame : frames) {
    // Counting from 0 with no other loss, eight frames are 0, 1, 3, 4, 6, 7, 9 and 10, which spans
    // three gaps.
    EXPECT_NE(frame.index % 3, 2) << frame.index;
    EXPECT_EQ(frame.timeStamp, frame.index * 200000);
  }
}

// A live camera makes each frame when the graph's clock reaches its time,
// never ahead of it; the frames whose time went by while the camera waited
// are skipped, as a sensor's would be.
TEST_F(VirtualCameraTest, FramesComeAtTheirTimeOnTheGraphClockAndLateOnesAreSkipped) {
  constexpr REFERENCE_TIME kInterval = 400000;
  const VirtualCameraMode mode = {320, 240, kInterval};
  ASSERT_EQ(HostAddVirtualCamera("RGB", VIRTUAL_CAMERA_RGB24, &mode, 1), 1);
  DeviceChain chain(0);
  ASSERT_EQ(chain.connected, S_OK);
  GraphOnTestClock graphClock(chain);
  TestClock& clock = *graphClock.clock;
  FrameRecorder& recorder = FrameRecorder::Get();
  recorder.Clear();
  ASSERT_EQ(chain.control->Run(), S_OK);
  for (int n = 1; n <= 4; ++n) {
    // A pending wait shows that the camera has finished the frame before: at n = 1 frame 0 is out
    // and the wait is for 400000 past the start. Moving the clock only then keeps the test free of
    // thread timing.
    ASSERT_EQ(clock.WaitForPendingWait(), kTestClockStart + n * kInterval) << "frame " << n;
    EXPECT_EQ(recorder.Count(), static_cast<size_t>(n)) << "frames 0 to " << n - 1 << " only";
    clock.Set(kTestClockStart + n * kInterval);
  }
  ASSERT_EQ(clock.WaitForPendingWait(), kTestClockStart + 5 * kInterval);
  // At 7.5 intervals the times of 5 and 6 have passed and 7 is the latest one due, so 7 goes out
  // at once and the next wait is for 8. Waiting for that before Stop makes sure that 7 has been
  // recorded.
  clock.Set(kTestClockStart + 7 * kInterval + kInterval / 2);
  ASSERT_EQ(clock.WaitForPendingWait(), kTestClockStart + 8 * kInterval);
  ASSERT_EQ(chain.control->Stop(), S_OK);
  const std::vector<SeenFrame> frames = recorder.Frames();
  ASSERT_EQ(frames.size(), 6u);
  EXPECT_EQ(frames[4].index, 4);
  EXPECT_EQ(frames[5].index, 7) << "frames 5 and 6 were due while the camera waited";
  EXPECT_EQ(frames[5].timeStamp, 7 * kInterval);
}

TEST_F(VirtualCameraTest, StreamConfigChangesTheDeliveredFormat) {
  const VirtualCameraMode modes[] = {{320, 240, 400000}, {160, 120, 400000}};
  ASSERT_EQ(HostAddVirtualCamera("YUY2", VIRTUAL_CAMERA_YUY2, modes, 2), 1);
  DeviceChain chain(0);
  ASSERT_EQ(chain.connected, S_OK);
  // Twice as slow, and half the size: the converter goes in again behind it.
  ASSERT_EQ(chain.SetCapability(1, 800000), S_OK);
  EXPECT_EQ(chain.FirstIntermediate().get() != nullptr, true);
  const std::vector<SeenFrame> frames = RunFor(chain, 3);
  ASSERT_GE(frames.size(), 3u);
  for (const SeenFrame& frame : frames) {
    EXPECT_EQ(frame.width, 160);
    EXPECT_EQ(frame.height, 120);
    EXPECT_EQ(frame.timeStamp % 800000, 0);
  }
  AM_MEDIA_TYPE* current = nullptr;
  ASSERT_EQ(chain.Config()->GetFormat(&current), S_OK);
  EXPECT_EQ(VideoInfoOf(*current)->bmiHeader.biWidth, 160);
  EXPECT_EQ(VideoInfoOf(*current)->AvgTimePerFrame, 800000);

  // What the camera cannot do is refused and changes nothing.
  VIDEOINFOHEADER* format = reinterpret_cast<VIDEOINFOHEADER*>(current->pbFormat);
  format->AvgTimePerFrame = 100000;  // faster than its fastest
  EXPECT_EQ(chain.Config()->SetFormat(current), VFW_E_INVALIDMEDIATYPE);
  format->AvgTimePerFrame = 0;
  format->bmiHeader.biWidth = 200;
  EXPECT_EQ(chain.Config()->SetFormat(current), VFW_E_INVALIDMEDIATYPE);
  current->subtype = MEDIASUBTYPE_RGB24;
  // The width goes back to a valid 160, so that the subtype is what gets refused: the camera gives
  // YUY2 only.
  format->bmiHeader.biWidth = 160;
  EXPECT_EQ(chain.Config()->SetFormat(current), VFW_E_INVALIDMEDIATYPE);
  EXPECT_EQ(chain.Config()->SetFormat(nullptr), E_POINTER);
  DeleteMediaType(current);

  // Run may answer S_FALSE while the change of state is still under way, so S_OK is not demanded.
  ASSERT_TRUE(SUCCEEDED(chain.control->Run()));
  EXPECT_EQ(chain.SetCapability(0), VFW_E_NOT_STOPPED);
  chain.control->Stop();
  AM_MEDIA_TYPE* after = nullptr;
  ASSERT_EQ(chain.Config()->GetFormat(&after), S_OK);
  EXPECT_EQ(VideoInfoOf(*after)->bmiHeader.biWidth, 160);
  DeleteMediaType(after);

  AM_MEDIA_TYPE* type = nullptr;
  BYTE caps[sizeof(VIDEO_STREAM_CONFIG_CAPS)];
  // Two modes have the indexes 0 and 1: 2 is past the end, which is no error, while a negative
  // index is.
  EXPECT_EQ(chain.Config()->GetStreamCaps(2, &type, caps), S_FALSE);
  EXPECT_EQ(chain.Config()->GetStreamCaps(-1, &type, caps), E_INVALIDARG);
}

// Takes RGB24 320 pixels wide only.
class NarrowSink : public RendererFilter {
 public:
  NarrowSink() : RendererFilter(GUID_NULL) {}
  HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) override {
    const VIDEOINFOHEADER* format = VideoInfoOf(type);
    return type.subtype == MEDIASUBTYPE_RGB24 && format && format->bmiHeader.biWidth == 320 ? S_OK
                                                                                             : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT RenderSample(IMediaSample*) override { return S_OK; }
};

// A format the chain cannot take is refused, and the chain and format stay.
TEST_F(VirtualCameraTest, RefusedReconnectKeepsTheOldFormat) {
  const VirtualCameraMode modes[] = {{320, 240, 400000}, {640, 480, 400000}};
  ASSERT_EQ(HostAddVirtualCamera("RGB", VIRTUAL_CAMERA_RGB24, modes, 2), 1);
  DeviceChain chain(0);
  ComPtr<IBaseFilter> narrow(new NarrowSink);
  ASSERT_EQ(chain.graph->AddFilter(narrow.get(), u"Narrow"), S_OK);
  // The camera goes to the narrow sink in place of the Video Breakout filter.
  ComPtr<IPin> breakoutIn(FirstPin(chain.breakout, PINDIR_INPUT)), narrowIn(FirstPin(narrow.get(), PINDIR_INPUT));
  // Disconnect on the graph frees just the pin it is given, so both ends of the old connection
  // need a call.
  chain.graph->Disconnect(chain.Capture().get());
  chain.graph->Disconnect(breakoutIn.get());
  ASSERT_EQ(chain.graph->Connect(chain.Capture().get(), narrowIn.get()), S_OK);

  EXPECT_TRUE(FAILED(chain.SetCapability(1)));
  AM_MEDIA_TYPE* current = nullptr;
  ASSERT_EQ(chain.Config()->GetFormat(&current), S_OK);
  EXPECT_EQ(VideoInfoOf(*current)->bmiHeader.biWidth, 320);
  DeleteMediaType(current);
  ComPtr<IPin> connected;
  ASSERT_EQ(chain.Capture()->ConnectedTo(connected.put()), S_OK);
  AM_MEDIA_TYPE type = {};
  // The configured format and the type of the connection are separate answers; both have to be the
  // old 320.
  ASSERT_EQ(chain.Capture()->ConnectionMediaType(&type), S_OK);
  EXPECT_EQ(VideoInfoOf(type)->bmiHeader.biWidth, 320);
  FreeMediaType(type);
}

TEST_F(VirtualCameraTest, CameraAndPinHavePropertyPages) {
  // No modes are given, and the camera is added all the same.
  ASSERT_EQ(HostAddVirtualCamera("Pages", VIRTUAL_CAMERA_RGB24, nullptr, 0), 1);
  DeviceChain chain(0);
  for (ComPtr<ISpecifyPropertyPages> pages :
       {chain.source.As<ISpecifyPropertyPages>(), chain.Capture().As<ISpecifyPropertyPages>()}) {
    ASSERT_TRUE(pages);
    CAUUID ids = {};
    ASSERT_EQ(pages->GetPages(&ids), S_OK);
    EXPECT_EQ(ids.cElems, 1u);
    CoTaskMemFree(ids.pElems);
  }
}

}  // namespace
