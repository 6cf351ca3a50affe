// Compressed virtual cameras: intelligent connect puts the matching decoder
// straight behind the source, and the frames it gives are the pattern.
#include <platform/host.h>

#include "device_chain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {

class DeviceDecodersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("TOBRIX_VIRTUAL_CAMERAS");
    HostRemoveVirtualCameras();
  }
  void TearDown() override { HostRemoveVirtualCameras(); }
};

double Psnr(const std::vector<BYTE>& a, const std::vector<BYTE>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  const double mse = sum / static_cast<double>(a.size());
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST_F(DeviceDecodersTest, DvCameraGetsTheDvDecoderAtEachDisplayResolution) {
  ASSERT_EQ(HostAddVirtualCamera("Camcorder", VIRTUAL_CAMERA_DV, nullptr, 0), 1);
  DeviceChain chain(0);
  ASSERT_EQ(chain.connected, S_OK);
  ComPtr<IBaseFilter> decoder = chain.FirstIntermediate();
  ASSERT_TRUE(decoder);
  EXPECT_EQ(NameOf(decoder.get()), u"DV Video Decoder");
  ComPtr<IIPDVDec> display = decoder.As<IIPDVDec>();
  ASSERT_TRUE(display);
  int code = 0;
  EXPECT_EQ(display->get_IPDisplay(&code), S_OK);
  EXPECT_EQ(code, DVRESOLUTION_FULL);
  EXPECT_EQ(display->put_IPDisplay(999), E_INVALIDARG);

  struct Case {
    int capability;  // 0 NTSC, 1 PAL
    int code;
    LONG width, height;
  };
  const Case cases[] = {
      {0, DVRESOLUTION_FULL, 720, 480},    {0, DVRESOLUTION_HALF, 360, 240}, {0, DVRESOLUTION_QUARTER, 180, 120},
      {0, DVRESOLUTION_DC, 88, 60},        {1, DVRESOLUTION_FULL, 720, 576}, {1, DVRESOLUTION_HALF, 360, 288},
      {1, DVRESOLUTION_QUARTER, 180, 144}, {1, DVRESOLUTION_DC, 88, 72},
  };
  for (const Case& c : cases) {
    // The decoder stays behind the source when the camera changes system.
    ASSERT_EQ(chain.SetCapability(c.capability), S_OK);
    EXPECT_EQ(chain.FirstIntermediate().get(), decoder.get());
    ASSERT_EQ(display->put_IPDisplay(c.code), S_OK);
    EXPECT_EQ(display->get_IPDisplay(&code), S_OK);
    EXPECT_EQ(code, c.code);
    FrameRecorder::Get().KeepImages(0);
    const std::vector<SeenFrame> frames = RunFor(chain, 2);
    ASSERT_GE(frames.size(), 2u) << c.code;
    for (const SeenFrame& frame : frames) {
      EXPECT_EQ(frame.width, c.width) << c.code;
      EXPECT_EQ(frame.height, c.height) << c.code;
      EXPECT_EQ(frame.sizeImage, static_cast<DWORD>(((c.width * 3 + 3) & ~3) * c.height));
    }
    // At full size the frame counter survives DV's compression.
    if (c.code == DVRESOLUTION_FULL) {
      EXPECT_GE(frames[0].index, 0);
      EXPECT_GT(frames[1].index, frames[0].index);
    }
  }

  // Back to NTSC with the resolution it had.
  ASSERT_EQ(chain.SetCapability(0), S_OK);
  const std::vector<SeenFrame> frames = RunFor(chain, 1);
  ASSERT_GE(frames.size(), 1u);
  EXPECT_EQ(frames[0].width, 88);
  EXPECT_EQ(frames[0].height, 60);

  ASSERT_TRUE(SUCCEEDED(chain.control->Run()));
  EXPECT_EQ(display->put_IPDisplay(DVRESOLUTION_HALF), VFW_E_NOT_STOPPED);
  chain.control->Stop();
  EXPECT_EQ(display->get_IPDisplay(&code), S_OK);
  EXPECT_EQ(code, DVRESOLUTION_DC);
}

TEST_F(DeviceDecodersTest, MjpgCameraFramesMatchThePattern) {
  const VirtualCameraMode mode = {320, 240, 333333};
  ASSERT_EQ(HostAddVirtualCamera("Jpeg", VIRTUAL_CAMERA_MJPG, &mode, 1), 1);
  DeviceChain chain(0);
  ASSERT_EQ(chain.connected, S_OK);
  ComPtr<IBaseFilter> decoder = chain.FirstIntermediate();
  ASSERT_TRUE(decoder);
  EXPECT_EQ(NameOf(decoder.get()), u"MJPEG Decompressor");
  FrameRecorder::Get().KeepImages(3);
  const std::vector<SeenFrame> frames = RunFor(chain, 3);
  const std::vector<std::vector<BYTE>> images = FrameRecorder::Get().Images();
  ASSERT_GE(images.size(), 3u);
  const size_t size = 320 * 3 * 240;
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_GE(frames[i].index, 0);
    std::vector<BYTE> pattern(size);
    ASSERT_TRUE(DrawTestPattern(MEDIASUBTYPE_RGB24, 320, 240, frames[i].index, pattern.data(), size));
    ASSERT_EQ(images[i].size(), size);
    EXPECT_GT(Psnr(images[i], pattern), 30.0) << "frame " << frames[i].index;
  }
}

}  // namespace
