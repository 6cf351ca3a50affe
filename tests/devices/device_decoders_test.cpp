// Compressed virtual cameras: intelligent connect puts the matching decoder
// straight behind the source, and the frames it gives are the pattern.
#include <platform/host.h>

#include "device_chain.h"

#include <graphutil/pin_utils.h>
#include <support/picture_compare.h>
#include <support/reference_dib.h>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cmath>
#include <cstdlib>

namespace {

// Cameras are removed before and after a test and the environment's list is cleared, so the camera
// a test adds is device 0 whatever ran earlier.
class DeviceDecodersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("TOBRIX_VIRTUAL_CAMERAS");
    HostRemoveVirtualCameras();
  }
  void TearDown() override { HostRemoveVirtualCameras(); }
};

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
  // An unknown code is refused with E_INVALIDARG; the cases below then set known ones.
  EXPECT_EQ(display->put_IPDisplay(999), E_INVALIDARG);

  struct Case {
    int capability;  // 0 NTSC, 1 PAL
    int code;
    LONG width, height;
  };
  // Both systems go through the four resolutions, with DVRESOLUTION_DC last. The check after the
  // loop relies on that order.
  const Case cases[] = {
      {0, DVRESOLUTION_FULL, 720, 480},    {0, DVRESOLUTION_HALF, 360, 240}, {0, DVRESOLUTION_QUARTER, 180, 120},
      {0, DVRESOLUTION_DC, 88, 60},        {1, DVRESOLUTION_FULL, 720, 576}, {1, DVRESOLUTION_HALF, 360, 288},
      {1, DVRESOLUTION_QUARTER, 180, 144}, {1, DVRESOLUTION_DC, 88, 72},
  };
  for (const Case& c : cases) {
    // The decoder stays behind the source when the camera changes system.
    ASSERT_EQ(chain.SetCapability(c.capability), S_OK);
    // The same pointer is compared, not just the name: a new decoder filter would leave `display`
    // talking to one that is no longer in the chain.
    EXPECT_EQ(chain.FirstIntermediate().get(), decoder.get());
    ASSERT_EQ(display->put_IPDisplay(c.code), S_OK);
    EXPECT_EQ(display->get_IPDisplay(&code), S_OK);
    EXPECT_EQ(code, c.code);
    // Only sizes and frame numbers are checked here, so no pictures need to be kept.
    FrameRecorder::Get().KeepImages(0);
    const std::vector<SeenFrame> frames = RunFor(chain, 2);
    ASSERT_GE(frames.size(), 2u) << c.code;
    for (const SeenFrame& frame : frames) {
      EXPECT_EQ(frame.width, c.width) << c.code;
      EXPECT_EQ(frame.height, c.height) << c.code;
      // Rows of a DIB are rounded up to a multiple of 4 bytes. For 180 columns that is 540 bytes,
      // already a multiple, so 180 x 120 gives 64800.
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
  // The last case left DVRESOLUTION_DC in effect with PAL, 88 x 72. Only the system changes now,
  // so the height falls to 60 and the width stays.
  EXPECT_EQ(frames[0].width, 88);
  EXPECT_EQ(frames[0].height, 60);

  ASSERT_TRUE(SUCCEEDED(chain.control->Run()));
  // The resolution can't be changed while the graph runs. The refused call must also leave the
  // stored value alone, which is read back after the stop.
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
    // The recorded frame number chooses the pattern to draw, so the comparison doesn't depend on
    // which frame of the camera arrives first.
    ASSERT_TRUE(DrawTestPattern(MEDIASUBTYPE_RGB24, 320, 240, frames[i].index, pattern.data(), size));
    ASSERT_EQ(images[i].size(), size);
    // 4:2:0 chroma costs the pattern's sharp colour edges a few dB; a
    // picture of another frame or a broken decode falls far below.
    const double psnr = Psnr(images[i], pattern);
    EXPECT_GT(psnr, 27.0) << "frame " << frames[i].index;
    std::vector<BYTE> next(size);
    ASSERT_TRUE(DrawTestPattern(MEDIASUBTYPE_RGB24, 320, 240, frames[i].index + 1, next.data(), size));
    // Neighbouring patterns look much alike, so the absolute limit alone might accept the wrong
    // one. The picture must be at least 3 dB closer to its own frame than to the following one.
    EXPECT_GT(psnr, Psnr(images[i], next) + 3.0) << "frame " << frames[i].index;
  }
}

// A YUY2 camera at every width of the table: each row of each frame as
// libswscale converts the camera's own picture.
class Yuy2CameraWidthTest : public DeviceDecodersTest, public ::testing::WithParamInterface<int> {};

TEST_P(Yuy2CameraWidthTest, EveryRowIsTheCamerasPicture) {
  const LONG width = GetParam(), height = 120;
  const VirtualCameraMode mode = {width, height, 333333};
  ASSERT_EQ(HostAddVirtualCamera("Cam", VIRTUAL_CAMERA_YUY2, &mode, 1), 1);
  DeviceChain chain(0);
  ASSERT_EQ(chain.connected, S_OK);
  FrameRecorder::Get().KeepImages(2);
  const std::vector<SeenFrame> frames = RunFor(chain, 2);
  const std::vector<std::vector<BYTE>> images = FrameRecorder::Get().Images();
  ASSERT_GE(images.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_GE(frames[i].index, 0);
    // YUY2 takes 2 bytes a pixel in a single plane: 322 columns make rows of 644 bytes.
    std::vector<BYTE> yuy2(static_cast<size_t>(width) * 2 * height);
    ASSERT_TRUE(DrawTestPattern(MEDIASUBTYPE_YUY2, width, height, frames[i].index, yuy2.data(), yuy2.size()));
    // A packed format uses the first plane only; the remaining pointers and strides are zero from
    // the initialisation.
    const uint8_t* planes[4] = {yuy2.data()};
    const int strides[4] = {static_cast<int>(width) * 2};
    const RowDifference difference = CompareRows(
        images[i], ReferenceDib(planes, strides, AV_PIX_FMT_YUYV422, width, height, width, height), width, height);
    // The reference is converted from the same YUY2 picture, so only rounding may differ, by at
    // most 2. Looking at the worst difference keeps one bad column at a row's end from vanishing
    // in an average.
    EXPECT_LE(difference.worst, 2) << "frame " << frames[i].index << ": " << difference;
  }
}

// The widths of the table wide enough for the pattern's frame code (136
// columns); the colour converter's own table has the narrower ones.
INSTANTIATE_TEST_SUITE_P(Widths, Yuy2CameraWidthTest, ::testing::Values(176, 320, 322, 642, 648, 654, 854, 1366, 1918));

// A DV frame of FFmpeg's encoder, and its picture as FFmpeg decodes it.
struct DvFrame {
  std::vector<BYTE> bytes;
  // Owned by this structure and freed in its destructor. A copy would free the same frame twice,
  // so it is passed by reference.
  AVFrame* picture = av_frame_alloc();
  ~DvFrame() { av_frame_free(&picture); }
};

// Returns nothing because the ASSERT macros need a void function. They leave only this function on
// failure, so the caller wraps the call in ASSERT_NO_FATAL_FAILURE.
void EncodeDv(DvFrame& dv) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_DVVIDEO);
  ASSERT_NE(codec, nullptr);
  AVCodecContext* encoder = avcodec_alloc_context3(codec);
  encoder->width = 720;
  encoder->height = 480;
  // In 4:1:1 each chroma sample covers four columns, so the chroma planes are 720 / 4 = 180 wide
  // at full height.
  encoder->pix_fmt = AV_PIX_FMT_YUV411P;
  encoder->time_base = {1001, 30000};
  ASSERT_EQ(avcodec_open2(encoder, codec, nullptr), 0);
  AVFrame* frame = av_frame_alloc();
  frame->format = encoder->pix_fmt;
  frame->width = encoder->width;
  frame->height = encoder->height;
  // Buffers are allocated from the format and size set above. Rows may be padded, so the fill
  // below steps by linesize and not by width.
  ASSERT_EQ(av_frame_get_buffer(frame, 0), 0);
  // Steep from row to row and column to column, so that no damage hides.
  for (int plane = 0; plane < 3; ++plane)
    for (int y = 0; y < frame->height; ++y)
      for (int x = 0; x < (plane ? frame->width / 4 : frame->width); ++x)
        frame->data[plane][y * frame->linesize[plane] + x] = static_cast<uint8_t>(plane ? 128 + (x - y) % 32 : 5 * x + 37 * y);
  AVPacket* packet = av_packet_alloc();
  frame->pts = 0;
  ASSERT_EQ(avcodec_send_frame(encoder, frame), 0);
  // DV frames are coded on their own, so one picture sent gives its packet at once, without
  // flushing the encoder.
  ASSERT_EQ(avcodec_receive_packet(encoder, packet), 0);
  // Copied because the packet is freed at the end, while the bytes are still needed to feed the
  // graph.
  dv.bytes.assign(packet->data, packet->data + packet->size);

  AVCodecContext* decoder = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_DVVIDEO));
  ASSERT_EQ(avcodec_open2(decoder, decoder->codec, nullptr), 0);
  ASSERT_EQ(avcodec_send_packet(decoder, packet), 0);
  // The decoded frame holds its own references to its buffers, so it stays valid after the decoder
  // is freed.
  ASSERT_EQ(avcodec_receive_frame(decoder, dv.picture), 0);
  avcodec_free_context(&decoder);
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&encoder);
}

// The DV decoder scales to each display resolution (180, 360 and 88 columns
// are no whole blocks of libswscale's): each row as libswscale scales it.
TEST_F(DeviceDecodersTest, DvDecoderScalesEveryRowAsLibswscaleDoes) {
  DvFrame dv;
  ASSERT_NO_FATAL_FAILURE(EncodeDv(dv));
  VIDEOINFOHEADER format = {};
  // One frame at 30000/1001 a second, in 100-ns units: 10,000,000 * 1001 / 30000 = 333666.7,
  // rounded up.
  format.AvgTimePerFrame = 333667;
  format.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  format.bmiHeader.biWidth = 720;
  format.bmiHeader.biHeight = 480;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 24;
  format.bmiHeader.biCompression = mmioFOURCC('d', 'v', 's', 'd');
  format.bmiHeader.biSizeImage = static_cast<DWORD>(dv.bytes.size());
  BreakoutChain chain(new PictureSource(MediaType(MEDIATYPE_Video, MEDIASUBTYPE_dvsd, format), dv.bytes, 2));
  ComPtr<IBaseFilter> decoder;
  ASSERT_EQ(GetNextFilter(chain.source, decoder.put()), 1);
  ComPtr<IIPDVDec> display = decoder.As<IIPDVDec>();
  ASSERT_TRUE(display);
  struct Case {
    int code;
    int width, height;
  };
  for (const Case& c : {Case{DVRESOLUTION_FULL, 720, 480}, Case{DVRESOLUTION_HALF, 360, 240},
                        Case{DVRESOLUTION_QUARTER, 180, 120}, Case{DVRESOLUTION_DC, 88, 60}}) {
    SCOPED_TRACE(c.width);
    ASSERT_EQ(display->put_IPDisplay(c.code), S_OK);
    // Drops what the previous resolution recorded, so that the first image kept belongs to the
    // present one.
    FrameRecorder::Get().Clear();
    FrameRecorder::Get().KeepImages(1);
    ASSERT_EQ(chain.control->Run(), S_OK);
    ASSERT_TRUE(FrameRecorder::Get().WaitFor(2, 10));
    chain.control->Stop();
    // The reference starts from FFmpeg's decoding of the same bytes, so what is left to differ is
    // the scaling and the colour conversion.
    const RowDifference difference = CompareRows(FrameRecorder::Get().Images()[0],
                                                 ReferenceDib(*dv.picture, c.width, c.height), c.width, c.height);
    EXPECT_LE(difference.worst, 2) << difference;
  }
}

}  // namespace
