// The colour space converter, as intelligent connect puts it in front of the
// Video Breakout filter: its RGB24 matches a reference conversion.
#include "graph_fixture.h"

#include <gtest/gtest.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

constexpr LONG kWidth = 320;
constexpr LONG kHeight = 240;
constexpr LONG kRgbStride = kWidth * 3;

// Converts a picture with libswscale into RGB24 bottom-up, as a reference.
std::vector<BYTE> ReferenceRgb(AVPixelFormat format, const std::vector<BYTE>& bytes, bool bottomUp) {
  const uint8_t* planes[4] = {};
  int strides[4] = {};
  const int w = kWidth, h = kHeight;
  switch (format) {
    case AV_PIX_FMT_YUYV422:
    case AV_PIX_FMT_UYVY422:
      planes[0] = bytes.data();
      strides[0] = w * 2;
      break;
    case AV_PIX_FMT_NV12:
      planes[0] = bytes.data();
      planes[1] = bytes.data() + w * h;
      strides[0] = strides[1] = w;
      break;
    case AV_PIX_FMT_YUV420P:
      planes[0] = bytes.data();
      planes[1] = bytes.data() + w * h;
      planes[2] = planes[1] + (w / 2) * (h / 2);
      strides[0] = w;
      strides[1] = strides[2] = w / 2;
      break;
    default:
      planes[0] = bottomUp ? bytes.data() + (h - 1) * w * 4 : bytes.data();
      strides[0] = bottomUp ? -w * 4 : w * 4;
      break;
  }
  std::vector<BYTE> rgb(kRgbStride * h);
  SwsContext* context = sws_getContext(w, h, format, w, h, AV_PIX_FMT_BGR24, SWS_BILINEAR | SWS_ACCURATE_RND,
                                       nullptr, nullptr, nullptr);
  uint8_t* out[4] = {rgb.data() + (h - 1) * kRgbStride};
  int outStride[4] = {-kRgbStride};
  sws_scale(context, planes, strides, 0, h, out, outStride);
  sws_freeContext(context);
  return rgb;
}

// Turns the RGB24 test pattern into another format (top-down, or an RGB32 DIB).
std::vector<BYTE> FromPattern(AVPixelFormat format, LONGLONG index, bool bottomUp) {
  std::vector<BYTE> rgb(kRgbStride * kHeight);
  DrawTestPattern(MEDIASUBTYPE_RGB24, kWidth, kHeight, index, rgb.data(), rgb.size());
  const int w = kWidth, h = kHeight;
  std::vector<BYTE> out(format == AV_PIX_FMT_BGR0 ? w * h * 4 : format == AV_PIX_FMT_NV12 || format == AV_PIX_FMT_YUV420P ? w * h * 3 / 2 : w * h * 2);
  uint8_t* planes[4] = {out.data()};
  int strides[4] = {w * 2};
  if (format == AV_PIX_FMT_NV12) {
    planes[1] = out.data() + w * h;
    strides[0] = strides[1] = w;
  } else if (format == AV_PIX_FMT_YUV420P) {
    planes[1] = out.data() + w * h;
    planes[2] = planes[1] + (w / 2) * (h / 2);
    strides[0] = w;
    strides[1] = strides[2] = w / 2;
  } else if (format == AV_PIX_FMT_BGR0) {
    planes[0] = bottomUp ? out.data() + (h - 1) * w * 4 : out.data();
    strides[0] = bottomUp ? -w * 4 : w * 4;
  }
  const uint8_t* in[4] = {rgb.data() + (h - 1) * kRgbStride};
  int inStride[4] = {-kRgbStride};
  SwsContext* context = sws_getContext(w, h, AV_PIX_FMT_BGR24, w, h, format, SWS_BILINEAR | SWS_ACCURATE_RND, nullptr,
                                       nullptr, nullptr);
  sws_scale(context, in, inStride, 0, h, planes, strides);
  sws_freeContext(context);
  return out;
}

int MaxDifference(const std::vector<BYTE>& a, const std::vector<BYTE>& b) {
  int worst = a.size() == b.size() ? 0 : 256;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

struct Case {
  const char* name;
  const GUID* subtype;
  AVPixelFormat pixels;
  DWORD fourcc;
  WORD bitCount;
  bool bottomUp;
};

MediaType TypeFor(const Case& c, size_t size) {
  VIDEOINFOHEADER format = {};
  format.AvgTimePerFrame = 400000;
  format.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  format.bmiHeader.biWidth = kWidth;
  format.bmiHeader.biHeight = c.bottomUp ? kHeight : -kHeight;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = c.bitCount;
  format.bmiHeader.biCompression = c.fourcc;
  format.bmiHeader.biSizeImage = static_cast<DWORD>(size);
  return MediaType(MEDIATYPE_Video, *c.subtype, format);
}

}  // namespace

TEST(ColourConverterTest, Yuy2PatternReachesTheBreakoutAsReferenceRgb24) {
  BreakoutChain chain(MEDIASUBTYPE_YUY2, kWidth, kHeight, 400000, 40);
  EXPECT_EQ(FilterNames(chain.graph),
            (std::vector<std::u16string>{u"Source", u"Video Breakout", u"Empty Sink", u"Color Space Converter"}));
  FrameRecorder& recorder = FrameRecorder::Get();
  recorder.KeepImages(5);
  ASSERT_EQ(chain.seeking->SetRate(1000), S_OK);
  ASSERT_EQ(chain.control->Run(), S_OK);
  ASSERT_TRUE(recorder.WaitFor(40, 10));
  chain.control->Stop();

  const std::vector<SeenFrame> frames = recorder.Frames();
  for (size_t i = 0; i < frames.size(); ++i) ASSERT_EQ(frames[i].index, static_cast<LONGLONG>(i));
  EXPECT_EQ(frames[0].height, kHeight) << "bottom-up RGB24";
  const std::vector<std::vector<BYTE>> images = recorder.Images();
  ASSERT_EQ(images.size(), 5u);
  for (size_t i = 0; i < images.size(); ++i) {
    std::vector<BYTE> yuy2(kWidth * 2 * kHeight);
    DrawTestPattern(MEDIASUBTYPE_YUY2, kWidth, kHeight, static_cast<LONGLONG>(i), yuy2.data(), yuy2.size());
    EXPECT_LE(MaxDifference(images[i], ReferenceRgb(AV_PIX_FMT_YUYV422, yuy2, false)), 2) << "frame " << i;
  }
}

TEST(ColourConverterTest, EveryInputFormatConvertsLikeTheReference) {
  const Case cases[] = {
      {"UYVY", &MEDIASUBTYPE_UYVY, AV_PIX_FMT_UYVY422, mmioFOURCC('U', 'Y', 'V', 'Y'), 16, false},
      {"NV12", &MEDIASUBTYPE_NV12, AV_PIX_FMT_NV12, mmioFOURCC('N', 'V', '1', '2'), 12, false},
      {"I420", &MEDIASUBTYPE_I420, AV_PIX_FMT_YUV420P, mmioFOURCC('I', '4', '2', '0'), 12, false},
      {"RGB32 bottom-up", &MEDIASUBTYPE_RGB32, AV_PIX_FMT_BGR0, BI_RGB, 32, true},
      {"RGB32 top-down", &MEDIASUBTYPE_RGB32, AV_PIX_FMT_BGR0, BI_RGB, 32, false},
  };
  FrameRecorder& recorder = FrameRecorder::Get();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<BYTE> picture = FromPattern(c.pixels, 17, c.bottomUp);
    BreakoutChain chain(new PictureSource(TypeFor(c, picture.size()), picture, 3));
    recorder.KeepImages(1);
    ASSERT_EQ(chain.control->Run(), S_OK);
    ASSERT_TRUE(recorder.WaitFor(3, 10));
    chain.control->Stop();
    EXPECT_EQ(recorder.Frames()[0].index, 17) << "the picture is upright and whole";
    EXPECT_LE(MaxDifference(recorder.Images()[0], ReferenceRgb(c.pixels, picture, c.bottomUp)), 2);
  }
}

TEST(ColourConverterTest, ShortSamplesAreDroppedNotReadPastTheirEnd) {
  const Case c = {"NV12", &MEDIASUBTYPE_NV12, AV_PIX_FMT_NV12, mmioFOURCC('N', 'V', '1', '2'), 12, false};
  std::vector<BYTE> picture = FromPattern(c.pixels, 3, false);
  const MediaType type = TypeFor(c, picture.size());
  picture.resize(picture.size() / 2);
  BreakoutChain chain(new PictureSource(type, picture, 3));
  ASSERT_EQ(chain.control->Run(), S_OK);
  OAFilterState state;
  chain.control->GetState(1000, &state);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  chain.control->Stop();
  EXPECT_EQ(FrameRecorder::Get().Count(), 0u);
}
