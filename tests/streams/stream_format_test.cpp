// Stream formats (DV resolutions, stream configuration, the media detector)
// and the property dialogs of a stream's source.
#include "stream_host.h"

#include <core/library_state.h>
#include <graph/video_graph.h>
#include <media_fixtures.h>
#include <platform/com_ptr.h>
#include <platform/devices.h>
#include <platform/filters/test_pattern_source.h>
#include <platform/host.h>
#include <platform/property_pages.h>
#include <platform/stream_config.h>
#include <support/dbg_capture.h>

#include <cstring>

namespace {

using StreamFormatTest = StreamsTest;

bool IsZero(const VIDEOINFOHEADER& format, size_t from = 0) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&format);
  for (size_t i = from; i < sizeof format; ++i)
    if (bytes[i]) return false;
  return true;
}

}  // namespace

// The format every frame is handed out in: a 24-bit RGB bitmap of the
// source's size and rate, rows padded to four bytes.
void ExpectDelivered(const VIDEOINFOHEADER& format, LONG width, LONG height, REFERENCE_TIME frameTime) {
  const BITMAPINFOHEADER& header = format.bmiHeader;
  EXPECT_EQ(header.biSize, sizeof(BITMAPINFOHEADER));
  EXPECT_EQ(header.biWidth, width);
  EXPECT_EQ(header.biHeight, height);
  EXPECT_EQ(header.biPlanes, 1);
  EXPECT_EQ(header.biBitCount, 24);
  EXPECT_EQ(header.biCompression, static_cast<DWORD>(BI_RGB));
  EXPECT_EQ(header.biSizeImage, static_cast<DWORD>(((width * 3 + 3) & ~3) * height));
  EXPECT_EQ(format.AvgTimePerFrame, frameTime);
}

// The frames of stream 0 reach the Video Breakout filter, which hands them
// out, in the format that GetStreamFormat told, and one comes.
void ExpectFramesAsTold(const VIDEOINFOHEADER& told) {
  ComPtr<IEnumPins> pins;
  ASSERT_EQ(g_pGraph->chains[0].pVboFilter->EnumPins(pins.put()), S_OK);
  ComPtr<IPin> input;
  ASSERT_EQ(pins->Next(1, input.put(), nullptr), S_OK);  // its input comes first
  AM_MEDIA_TYPE type = {};
  ASSERT_EQ(input->ConnectionMediaType(&type), S_OK);
  ASSERT_GE(type.cbFormat, sizeof(VIDEOINFOHEADER));
  const BITMAPINFOHEADER header = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat)->bmiHeader;
  FreeMediaType(type);
  EXPECT_EQ(header.biWidth, told.bmiHeader.biWidth);
  EXPECT_EQ(header.biHeight, told.bmiHeader.biHeight);
  EXPECT_EQ(header.biBitCount, told.bmiHeader.biBitCount);
  EXPECT_EQ(header.biCompression, told.bmiHeader.biCompression);
  EXPECT_EQ(header.biSizeImage, told.bmiHeader.biSizeImage);
  FrameData* frame = GetImage(0, 1);
  ASSERT_NE(frame, nullptr);
  EXPECT_NE(frame->pImage, nullptr);
}

// Records `count` frames of the stream through writer 0, which takes its
// size from the stream (the three-argument AviCreate), and reads them back
// with FFmpeg: each is the frame handed out, at the size told.
void ExpectRecordedAtTheStreamsSize(const std::string& path, int count) {
  VIDEOINFOHEADER told = {};
  ASSERT_EQ(GetStreamFormat(0, &told), 1);
  ASSERT_EQ(AviCreate(0, const_cast<char*>(path.c_str()), 25), 1);
  ASSERT_EQ(AviInit(0), 1);
  std::vector<Picture> handed;
  for (int i = 0; i < count; ++i) {
    FrameData* frame = GetImage(0, 1);
    ASSERT_NE(frame, nullptr);
    const BYTE* bytes = static_cast<const BYTE*>(frame->pImage);
    handed.emplace_back(bytes, bytes + told.bmiHeader.biSizeImage);
    ASSERT_EQ(AviAddFrame(0, const_cast<BYTE*>(bytes)), 1);
  }
  ASSERT_EQ(AviClose(0), 1);
  EXPECT_EQ(DecodeWithFFmpeg(path), handed);
}

struct DvCase {
  const char* name;
  VirtualCameraMode mode;
  SIZE sizes[4];  // full, half, quarter, DC
};

const DvCase kDvCases[] = {
    {"Ntsc", {720, 480, 333667}, {{720, 480}, {360, 240}, {180, 120}, {88, 60}}},
    {"Pal", {720, 576, 400000}, {{720, 576}, {360, 288}, {180, 144}, {88, 72}}},
};

class DvStreamFormat : public StreamFormatTest, public testing::WithParamInterface<DvCase> {};

// The decoder shows the camera's frames at one of four sizes of its system,
// chosen by the width alone, and the stream tells the size it shows.
TEST_P(DvStreamFormat, ReadsAndSetsItsFourResolutions) {
  const DvCase& c = GetParam();
  ASSERT_EQ(HostAddVirtualCamera("Camcorder", VIRTUAL_CAMERA_DV, &c.mode, 1), 1);
  DbgCapture log;
  ASSERT_EQ(InitVideo(0, 0), 1);
  EXPECT_NE(log.Text().find("first intermediate filter: DV Video Decoder\n"), std::string::npos) << log.Text();

  VIDEOINFOHEADER format;
  std::memset(&format, 0xAB, sizeof format);
  ASSERT_EQ(GetStreamFormat(0, &format), 1);
  ExpectDelivered(format, c.sizes[0].cx, c.sizes[0].cy, c.mode.timePerFrame);

  struct Case {
    LONG width;
    int size;
  };
  const Case cases[] = {{119, 3}, {120, 2}, {239, 2}, {240, 1}, {479, 1}, {480, 0}, {0, 3}, {-5, 3}};
  for (const Case& w : cases) {
    VIDEOINFOHEADER wanted = {};
    wanted.bmiHeader.biWidth = w.width;
    wanted.bmiHeader.biHeight = 9999;  // plays no part
    ASSERT_EQ(SetStreamFormat(0, &wanted), 1) << w.width;
    VIDEOINFOHEADER shown = {};
    ASSERT_EQ(GetStreamFormat(0, &shown), 1);
    ExpectDelivered(shown, c.sizes[w.size].cx, c.sizes[w.size].cy, c.mode.timePerFrame);
  }
  // The decoder really delivers the size it shows, and a recording that
  // takes the stream's size keeps every row.
  for (int size : {2, 0}) {
    VIDEOINFOHEADER wanted = {};
    wanted.bmiHeader.biWidth = c.sizes[size].cx;
    ASSERT_EQ(SetStreamFormat(0, &wanted), 1);
  }
  ASSERT_EQ(GetStreamFormat(0, &format), 1);
  ASSERT_EQ(PlayVideo(), 1);
  ExpectFramesAsTold(format);
  TempDir dir;
  ExpectRecordedAtTheStreamsSize(dir.File("dv.avi"), 3);
}

INSTANTIATE_TEST_SUITE_P(Systems, DvStreamFormat, testing::ValuesIn(kDvCases),
                         [](const testing::TestParamInfo<DvCase>& info) { return info.param.name; });

struct CameraCase {
  const char* name;
  VirtualCameraFormat format;
};

class DeviceStreamFormat : public StreamFormatTest, public testing::WithParamInterface<CameraCase> {};

// Whatever the camera sends, the stream tells the RGB frames handed out; a
// host that changes the size in what it was told and sets it gets the
// camera at that size, still sending its own format.
TEST_P(DeviceStreamFormat, TellsTheDeliveredFramesAndTakesANewSize) {
  const VirtualCameraMode modes[] = {{640, 480, 333333}, {320, 240, 333333}};
  ASSERT_EQ(HostAddVirtualCamera("Cam", GetParam().format, modes, 2), 1);
  ASSERT_EQ(InitVideo(0, 0), 1);
  VIDEOINFOHEADER format = {};
  ASSERT_EQ(GetStreamFormat(0, &format), 1);
  ExpectDelivered(format, 640, 480, 333333);
  format.bmiHeader.biWidth = 320;
  format.bmiHeader.biHeight = 240;
  ASSERT_EQ(SetStreamFormat(0, &format), 1);
  VIDEOINFOHEADER now = {};
  ASSERT_EQ(GetStreamFormat(0, &now), 1);
  ExpectDelivered(now, 320, 240, 333333);
  ASSERT_EQ(PlayVideo(), 1);
  ExpectFramesAsTold(now);
  auto taken = TakeFrames({0}, 3, 10, {{0, {320, 240}}});
  ASSERT_EQ(taken[0].size(), 3u);
  EXPECT_GE(taken[0].back().patternIndex, 0);  // a 320x240 picture
  TempDir dir;
  ExpectRecordedAtTheStreamsSize(dir.File("camera.avi"), 3);
}

INSTANTIATE_TEST_SUITE_P(Cameras, DeviceStreamFormat,
                         testing::Values(CameraCase{"Rgb24", VIRTUAL_CAMERA_RGB24}, CameraCase{"Yuy2", VIRTUAL_CAMERA_YUY2},
                                         CameraCase{"Mjpg", VIRTUAL_CAMERA_MJPG}),
                         [](const testing::TestParamInfo<CameraCase>& info) { return info.param.name; });

// A media file's format comes through the media detector, from the file's
// first video stream, and tells the frames handed out.
TEST_F(StreamFormatTest, MediaFileFormatComesFromTheMediaDetector) {
  TempDir dir;
  const std::string video = dir.File("video.avi");
  WriteMediaFile(video, {.container = "avi", .codec = "mjpeg", .width = 98, .height = 64, .frames = 10});
  ASSERT_EQ(InitVideo(0, AsPath(Utf16(video)), 0), 1);
  VIDEOINFOHEADER format = {};
  ASSERT_EQ(GetStreamFormat(0, &format), 1);
  ExpectDelivered(format, 98, 64, 400000);
  __int64 frames = -1;
  EXPECT_EQ(AviGetDuration(0, &frames), 1);
  EXPECT_EQ(frames, 10);

  DbgCapture log;
  EXPECT_EQ(SetStreamFormat(0, &format), 0);
  EXPECT_EQ(log.Text(), "Failed to get stream config interface (0x80004002)\n");
  ASSERT_EQ(PlayVideo(), 1);
  ExpectFramesAsTold(format);
}

namespace {

// A device list of one device whose filter is a test-pattern source: a
// capture pin without stream configuration.
class PatternMoniker : public ComObject<IMoniker> {
 public:
  HRESULT BindToObject(IBindCtx*, IMoniker*, REFIID riid, void** ppv) override {
    ComPtr<ITestPatternSource> source;
    HRESULT hr = CoCreateInstance(CLSID_TestPatternSource, nullptr, CLSCTX_INPROC_SERVER, IID_ITestPatternSource,
                                  source.put_void());
    if (FAILED(hr)) return hr;
    source->Configure(&MEDIASUBTYPE_RGB24, 160, 120, 400000, 0);
    return source->QueryInterface(riid, ppv);
  }
  HRESULT BindToStorage(IBindCtx*, IMoniker*, REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOTIMPL;
  }
};

class OneDeviceList : public ComObject<IEnumMoniker> {
 public:
  HRESULT Next(ULONG count, IMoniker** monikers, ULONG* fetched) override {
    ULONG given = 0;
    if (count > 0 && !handedOut_) {
      monikers[0] = new PatternMoniker();
      handedOut_ = true;
      given = 1;
    }
    if (fetched) *fetched = given;
    return given == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    if (count == 0) return S_OK;
    const bool skipped = !handedOut_ && count == 1;
    handedOut_ = true;
    return skipped ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    handedOut_ = false;
    return S_OK;
  }
  HRESULT Clone(IEnumMoniker**) override { return E_NOTIMPL; }

 private:
  bool handedOut_ = false;
};

class PatternDeviceEnum : public ComObject<ICreateDevEnum> {
 public:
  HRESULT CreateClassEnumerator(REFCLSID, IEnumMoniker** enumerator, DWORD) override {
    *enumerator = new OneDeviceList();
    return S_OK;
  }
};

class PatternDeviceEnumFactory : public ComObject<IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown*, REFIID riid, void** ppv) override {
    return CreateComInstance<PatternDeviceEnum>(riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

}  // namespace

TEST_F(StreamFormatTest, DeviceWithoutStreamConfigurationHasNoFormat) {
  ComPtr<IClassFactory> factory(new PatternDeviceEnumFactory());
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_SystemDeviceEnum, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                  &cookie),
            S_OK);
  ASSERT_EQ(InitVideo(0, 5), 1);
  DbgCapture log;
  VIDEOINFOHEADER format = {};
  EXPECT_EQ(GetStreamFormat(0, &format), 0);
  EXPECT_EQ(log.Text(), "Failed to query pin for stream config interface in GetStreamFormat (0x80004002) (stream: 0)\n");
  EXPECT_TRUE(IsZero(format));
  // It streams all the same.
  ASSERT_EQ(PlayVideo(), 1);
  auto taken = TakeFrames({0}, 3, 10, {{0, {160, 120}}});
  ASSERT_EQ(taken[0].size(), 3u);
  EXPECT_EQ(taken[0][0].userValue, 5);
  EXPECT_GE(taken[0].back().patternIndex, 0);
  CoRevokeClassObject(cookie);
}

namespace {

struct Presented {
  int calls = 0;
  std::u16string caption;
  std::vector<IUnknown*> objects;
  std::vector<CLSID> pages;
};

HRESULT Present(HWND owner, const WCHAR* caption, ULONG objectCount, IUnknown** objects, ULONG pageCount,
                const CLSID* pages, void* context) {
  auto* seen = static_cast<Presented*>(context);
  EXPECT_EQ(owner, nullptr);
  ++seen->calls;
  seen->caption = caption ? caption : u"";
  seen->objects.assign(objects, objects + objectCount);
  seen->pages.assign(pages, pages + pageCount);
  return S_FALSE;  // whatever the frame says, the dialog call succeeds
}

}  // namespace

TEST_F(StreamFormatTest, DialogsShowTheSourceAndItsOutputPin) {
  AddCamera("Cam", VIRTUAL_CAMERA_RGB24);
  ASSERT_EQ(InitVideo(0, 0), 1);
  Presented seen;
  HostSetPropertyFramePresenter(&Present, &seen);
  EXPECT_EQ(ShowSourceDialog(0), 1);
  ASSERT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.caption, u"Video Source");
  ASSERT_EQ(seen.objects.size(), 1u);
  ComPtr<IBaseFilter> filter = ComPtr<IUnknown>::Retain(seen.objects[0]).As<IBaseFilter>();
  EXPECT_NE(filter, nullptr);
  ASSERT_EQ(seen.pages.size(), 1u);
  EXPECT_EQ(seen.pages[0], CLSID_VideoDeviceSettingsPage);

  EXPECT_EQ(ShowStreamDialog(0), 1);
  ASSERT_EQ(seen.calls, 2);
  EXPECT_EQ(seen.caption, u"Video Source");  // the filter's name, not the pin's
  ASSERT_EQ(seen.objects.size(), 1u);
  EXPECT_NE(ComPtr<IUnknown>::Retain(seen.objects[0]).As<IPin>(), nullptr);
  ASSERT_EQ(seen.pages.size(), 1u);
  EXPECT_EQ(seen.pages[0], CLSID_StreamFormatPage);
  HostSetPropertyFramePresenter(nullptr, nullptr);
}

TEST_F(StreamFormatTest, DialogFailuresAreLogged) {
  TempDir dir;
  const std::string path = dir.File("clip.avi");
  WriteMediaFile(path, {.container = "avi", .codec = "mjpeg", .frames = 5});
  ASSERT_EQ(InitVideo(3, AsPath(Utf16(path)), 0), 1);
  Presented seen;
  HostSetPropertyFramePresenter(&Present, &seen);
  struct Case {
    int (*call)(int);
    int iSource;
    const char* line;
  };
  const Case cases[] = {
      {ShowSourceDialog, 32, "ShowSourceDialog error: Source (32) not ok\n"},
      {ShowStreamDialog, -1, "ShowStreamDialog error: invalid source (-1)\n"},
      {ShowSourceDialog, 0, "ShowSourceDialog error: stream pSrcFilter is NULL\n"},
      {ShowStreamDialog, 0, "ShowStreamDialog error: stream pSrcFilter is NULL\n"},
      // A file source has no property pages.
      {ShowSourceDialog, 3, "Failed to query for specify property pages interface (0x80004002)\n"},
  };
  for (const Case& c : cases) {
    DbgCapture log;
    EXPECT_EQ(c.call(c.iSource), 0);
    EXPECT_EQ(log.Text(), c.line);
  }
  EXPECT_EQ(seen.calls, 0);
  HostSetPropertyFramePresenter(nullptr, nullptr);
}
