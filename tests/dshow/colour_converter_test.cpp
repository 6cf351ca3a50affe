// The colour space converter, as intelligent connect puts it in front of the
// Video Breakout filter: its RGB24 matches a reference conversion.
#include "graph_fixture.h"

#include <platform/com_ptr.h>
#include <support/picture_compare.h>
#include <support/reference_dib.h>

#include <gtest/gtest.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <cstdlib>
#include <random>
#include <tuple>

namespace {

// Sends pictures in several YUV layouts and RGB32 through a filter graph and compares the RGB24
// that reaches the recorder with libswscale's result for the same bytes. A Case holds what a
// format needs on both sides, and TypeFor makes the media type the source offers from it. PlanesOf
// and FrameBytes describe the memory layout, and both the source pictures and the references rest
// on them. The recorder is shared, so the number of images to keep is set before Run and the
// images are read after Stop. Bytes may differ by up to 2, which leaves room for different
// rounding.
constexpr LONG kWidth = 320;
constexpr LONG kHeight = 240;
// DIB rows are padded to a multiple of 4 bytes; 320 * 3 = 960 is one already, so no padding is
// added here.
constexpr LONG kRgbStride = kWidth * 3;

// The planes of a picture of the format, as the converter takes it: YUV top
// row first, RGB32 as a DIB.
struct Planes {
  uint8_t* data[4] = {};
  int stride[4] = {};
};

// Points into the caller's buffer without copying, so the buffer has to outlive the result. Only
// the 32-bit layout, the default case, looks at bottomUp.
Planes PlanesOf(AVPixelFormat format, BYTE* bytes, int w, int h, bool bottomUp) {
  Planes planes;
  switch (format) {
    case AV_PIX_FMT_YUYV422:
    case AV_PIX_FMT_UYVY422:
      planes.data[0] = bytes;
      planes.stride[0] = w * 2;
      break;
    case AV_PIX_FMT_NV12:
      planes.data[0] = bytes;
      // One U and V pair serves two pixels of a row, so the chroma rows are as long as the luma
      // rows; at 320 by 240 they start at byte 76800.
      planes.data[1] = bytes + w * h;
      planes.stride[0] = planes.stride[1] = w;
      break;
    case AV_PIX_FMT_YUV420P:
      planes.data[0] = bytes;
      planes.data[1] = bytes + w * h;
      // U and V each take a quarter of the luma size: at 320 by 240 U is at 76800 and V 19200
      // bytes later, at 96000.
      planes.data[2] = planes.data[1] + (w / 2) * (h / 2);
      planes.stride[0] = w;
      planes.stride[1] = planes.stride[2] = w / 2;
      break;
    default:
      // A bottom-up picture is walked from its last row in memory with a negative stride, so its
      // top row still comes first: at 320 by 240 that is byte 305920 with a stride of -1280.
      planes.data[0] = bottomUp ? bytes + (h - 1) * w * 4 : bytes;
      planes.stride[0] = bottomUp ? -w * 4 : w * 4;
      break;
  }
  return planes;
}

size_t FrameBytes(AVPixelFormat format, int w, int h) {
  switch (format) {
    case AV_PIX_FMT_NV12:
    case AV_PIX_FMT_YUV420P:
      return static_cast<size_t>(w * h * 3 / 2);
    case AV_PIX_FMT_BGR0:
      return static_cast<size_t>(w * h * 4);
    default:
      return static_cast<size_t>(w * h * 2);
  }
}

// libswscale's conversion of the picture into RGB24 bottom-up, as a reference.
std::vector<BYTE> ReferenceRgb(AVPixelFormat format, std::vector<BYTE> bytes, bool bottomUp, int w = kWidth,
                               int h = kHeight) {
  // The vector is taken by value because PlanesOf wants writable bytes, while the tests hold their
  // pictures as const.
  const Planes planes = PlanesOf(format, bytes.data(), w, h, bottomUp);
  return ReferenceDib(planes.data, planes.stride, format, w, h, w, h);
}

// Turns the RGB24 test pattern into another format (top-down, or an RGB32 DIB).
std::vector<BYTE> FromPattern(AVPixelFormat format, LONGLONG index, bool bottomUp) {
  std::vector<BYTE> rgb(kRgbStride * kHeight);
  DrawTestPattern(MEDIASUBTYPE_RGB24, kWidth, kHeight, index, rgb.data(), rgb.size());
  std::vector<BYTE> out(FrameBytes(format, kWidth, kHeight));
  const Planes planes = PlanesOf(format, out.data(), kWidth, kHeight, bottomUp);
  // The pattern is a bottom-up DIB, so reading starts at its last row and steps backwards, which
  // hands libswscale the top row first.
  const uint8_t* in[4] = {rgb.data() + (kHeight - 1) * kRgbStride};
  int inStride[4] = {-kRgbStride};
  SwsContext* context = sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGR24, kWidth, kHeight, format,
                                       SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
  sws_scale(context, in, inStride, 0, kHeight, planes.data, planes.stride);
  sws_freeContext(context);
  return out;
}

int MaxDifference(const std::vector<BYTE>& a, const std::vector<BYTE>& b) {
  return CompareRows(a, b, kWidth, kHeight).worst;
}

// bottomUp decides both the sign of the height in TypeFor and the row order in PlanesOf; the other
// fields must describe the same layout as pixels.
struct Case {
  const char* name;
  const GUID* subtype;
  AVPixelFormat pixels;
  DWORD fourcc;
  WORD bitCount;
  bool bottomUp;
};

MediaType TypeFor(const Case& c, size_t size, LONG width = kWidth, LONG height = kHeight) {
  VIDEOINFOHEADER format = {};
  format.AvgTimePerFrame = 400000;
  format.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  format.bmiHeader.biWidth = width;
  format.bmiHeader.biHeight = c.bottomUp ? height : -height;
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
  // Forty frames of 40 ms would take 1.6 s at the normal rate.
  ASSERT_EQ(chain.seeking->SetRate(1000), S_OK);
  ASSERT_EQ(chain.control->Run(), S_OK);
  ASSERT_TRUE(recorder.WaitFor(40, 10));
  chain.control->Stop();

  const std::vector<SeenFrame> frames = recorder.Frames();
  // Speed must not cost frames: the indexes have to run from 0 to 39 without a gap.
  for (size_t i = 0; i < frames.size(); ++i) ASSERT_EQ(frames[i].index, static_cast<LONGLONG>(i));
  EXPECT_EQ(frames[0].height, kHeight) << "bottom-up RGB24";
  const std::vector<std::vector<BYTE>> images = recorder.Images();
  ASSERT_EQ(images.size(), 5u);
  for (size_t i = 0; i < images.size(); ++i) {
    std::vector<BYTE> yuy2(kWidth * 2 * kHeight);
    // The source picture is drawn again with the same index, as the recorder holds only what came
    // out.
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
  // The type is made before the picture is cut, so it promises 115200 bytes and the samples carry
  // 57600.
  const MediaType type = TypeFor(c, picture.size());
  picture.resize(picture.size() / 2);
  BreakoutChain chain(new PictureSource(type, picture, 3));
  ComPtr<IMediaEventEx> events;
  ASSERT_EQ(chain.graph->QueryInterface(IID_IMediaEventEx, events.put_void()), S_OK);
  ASSERT_EQ(chain.control->Run(), S_OK);
  // The run completes once the source's three samples have been through.
  long code = 0;
  ASSERT_EQ(events->WaitForCompletion(10000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  chain.control->Stop();
  // No frame may arrive, yet the run ends as a normal one and not with an error.
  EXPECT_EQ(FrameRecorder::Get().Count(), 0u);
}

namespace {

// Every width of the table for each input format, rows compared one by one;
// odd heights where the format has whole chroma rows.
struct TableCase {
  Case format;
  int height;
};

// gtest finds this by argument-dependent lookup, so it stays in the namespace of TableCase.
void PrintTo(const TableCase& c, std::ostream* out) {
  *out << c.format.name;
}

// The width comes first in the tuple, in the order Combine fills it below.
class ColourConverterWidthTest : public ::testing::TestWithParam<std::tuple<int, TableCase>> {};

TEST_P(ColourConverterWidthTest, EveryRowConvertsLikeTheReference) {
  const int w = std::get<0>(GetParam());
  const TableCase& c = std::get<1>(GetParam());
  const int h = c.height;
  // Any bytes are a picture of these formats; random ones differ from row to
  // row and from column to column, so that no damage hides.
  std::vector<BYTE> picture(FrameBytes(c.format.pixels, w, h));
  // The width is the seed, so a failing case gives the same bytes when run again.
  std::minstd_rand random(static_cast<unsigned>(w));
  for (BYTE& byte : picture) byte = static_cast<BYTE>(random());
  BreakoutChain chain(new PictureSource(TypeFor(c.format, picture.size(), w, h), picture, 2));
  FrameRecorder& recorder = FrameRecorder::Get();
  recorder.KeepImages(1);
  ASSERT_EQ(chain.control->Run(), S_OK);
  ASSERT_TRUE(recorder.WaitFor(2, 10));
  chain.control->Stop();
  const RowDifference difference =
      CompareRows(recorder.Images()[0], ReferenceRgb(c.format.pixels, picture, c.format.bottomUp, w, h), w, h);
  EXPECT_LE(difference.worst, 2) << difference;
}

// The names become part of test names, where gtest allows just letters, digits and underscores;
// that rules out a name such as RGB32 top-down.
constexpr TableCase kTableFormats[] = {
    {{"YUY2", &MEDIASUBTYPE_YUY2, AV_PIX_FMT_YUYV422, mmioFOURCC('Y', 'U', 'Y', '2'), 16, false}, 7},
    {{"UYVY", &MEDIASUBTYPE_UYVY, AV_PIX_FMT_UYVY422, mmioFOURCC('U', 'Y', 'V', 'Y'), 16, false}, 7},
    {{"NV12", &MEDIASUBTYPE_NV12, AV_PIX_FMT_NV12, mmioFOURCC('N', 'V', '1', '2'), 12, false}, 6},
    {{"I420", &MEDIASUBTYPE_I420, AV_PIX_FMT_YUV420P, mmioFOURCC('I', '4', '2', '0'), 12, false}, 6},
    {{"RGB32", &MEDIASUBTYPE_RGB32, AV_PIX_FMT_BGR0, BI_RGB, 32, true}, 7},
};

INSTANTIATE_TEST_SUITE_P(Widths, ColourConverterWidthTest,
                         ::testing::Combine(::testing::ValuesIn(kPictureWidths), ::testing::ValuesIn(kTableFormats)),
                         [](const ::testing::TestParamInfo<std::tuple<int, TableCase>>& info) {
                           return std::string(std::get<1>(info.param).format.name) + "_" +
                                  std::to_string(std::get<0>(info.param));
                         });

}  // namespace
