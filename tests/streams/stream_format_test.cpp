// Stream formats (DV resolutions, stream configuration, the media detector)
// and the property dialogs of a stream's source.
#include "stream_host.h"

#include <media_fixtures.h>
#include <platform/com_ptr.h>
#include <platform/devices.h>
#include <platform/filters/test_pattern_source.h>
#include <platform/host.h>
#include <platform/property_pages.h>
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

TEST_F(StreamFormatTest, DvStreamReadsAndSetsItsFourResolutions) {
  AddCamera("Camcorder", VIRTUAL_CAMERA_DV);
  DbgCapture log;
  ASSERT_EQ(InitVideo(0, 0), 1);
  EXPECT_NE(log.Text().find("first intermediate filter: DV Video Decoder\n"), std::string::npos) << log.Text();

  VIDEOINFOHEADER format;
  std::memset(&format, 0xAB, sizeof format);
  ASSERT_EQ(GetStreamFormat(0, &format), 1);
  EXPECT_EQ(format.bmiHeader.biWidth, 720);
  EXPECT_EQ(format.bmiHeader.biHeight, 480);
  format.bmiHeader.biWidth = format.bmiHeader.biHeight = 0;
  EXPECT_TRUE(IsZero(format));  // no bit count, image size or frame time

  struct Case {
    LONG width;
    LONG shownWidth;
    LONG shownHeight;
  };
  const Case cases[] = {{119, 88, 60},   {120, 180, 120}, {239, 180, 120}, {240, 360, 240},
                        {479, 360, 240}, {480, 720, 480}, {0, 88, 60},     {-5, 88, 60}};
  for (const Case& c : cases) {
    VIDEOINFOHEADER wanted = {};
    wanted.bmiHeader.biWidth = c.width;
    wanted.bmiHeader.biHeight = 9999;  // plays no part
    ASSERT_EQ(SetStreamFormat(0, &wanted), 1) << c.width;
    VIDEOINFOHEADER shown = {};
    ASSERT_EQ(GetStreamFormat(0, &shown), 1);
    EXPECT_EQ(shown.bmiHeader.biWidth, c.shownWidth) << c.width;
    EXPECT_EQ(shown.bmiHeader.biHeight, c.shownHeight) << c.width;
  }
  // The decoder really delivers the size it shows.
  VIDEOINFOHEADER quarter = {};
  quarter.bmiHeader.biWidth = 180;
  ASSERT_EQ(SetStreamFormat(0, &quarter), 1);
  ASSERT_EQ(PlayVideo(), 1);
  FrameData* frame = GetImage(0, 1);
  ASSERT_NE(frame, nullptr);
  EXPECT_NE(frame->pImage, nullptr);
}

TEST_F(StreamFormatTest, DeviceFormatIsSetThroughItsStreamConfiguration) {
  const VirtualCameraMode modes[] = {{640, 480, 333333}, {320, 240, 333333}};
  ASSERT_EQ(HostAddVirtualCamera("Cam", VIRTUAL_CAMERA_RGB24, modes, 2), 1);
  ASSERT_EQ(InitVideo(0, 0), 1);
  VIDEOINFOHEADER format = {};
  ASSERT_EQ(GetStreamFormat(0, &format), 1);
  EXPECT_EQ(format.bmiHeader.biWidth, 640);
  EXPECT_EQ(format.bmiHeader.biBitCount, 24);
  format.bmiHeader.biWidth = 320;
  format.bmiHeader.biHeight = 240;
  format.bmiHeader.biSizeImage = 320 * 240 * 3;
  ASSERT_EQ(SetStreamFormat(0, &format), 1);
  VIDEOINFOHEADER now = {};
  ASSERT_EQ(GetStreamFormat(0, &now), 1);
  EXPECT_EQ(now.bmiHeader.biWidth, 320);
  EXPECT_EQ(now.bmiHeader.biHeight, 240);
  // Recording from the stream takes its size.
  TempDir dir;
  std::string path = dir.File("out.avi");
  EXPECT_EQ(AviCreate(0, path.data(), 30), 1);
  EXPECT_EQ(AviClose(0), 1);
  ASSERT_EQ(PlayVideo(), 1);
  auto taken = TakeFrames({0}, 3, 10, {{0, {320, 240}}});
  ASSERT_EQ(taken[0].size(), 3u);
  EXPECT_GE(taken[0].back().patternIndex, 0);  // a 320x240 picture
}

TEST_F(StreamFormatTest, MediaFileFormatComesFromTheMediaDetector) {
  TempDir dir;
  const std::string video = dir.File("video.avi"), audioFirst = dir.File("audio-first.mkv");
  WriteMediaFile(video, {.container = "avi", .codec = "mjpeg", .width = 96, .height = 64, .frames = 10});
  WriteMediaFile(audioFirst, {.container = "matroska", .codec = "mjpeg", .width = 64, .height = 48, .frames = 25,
                              .audio = "mp2", .audioFirst = true});
  ASSERT_EQ(InitVideo(0, AsPath(Utf16(video)), 0), 1);
  ASSERT_EQ(InitVideo(1, AsPath(Utf16(audioFirst)), 0), 1);
  VIDEOINFOHEADER format = {};
  ASSERT_EQ(GetStreamFormat(0, &format), 1);
  EXPECT_EQ(format.bmiHeader.biWidth, 96);
  EXPECT_EQ(format.bmiHeader.biHeight, 64);
  EXPECT_EQ(format.AvgTimePerFrame, 400000);

  DbgCapture log;
  std::memset(&format, 0xAB, sizeof format);
  EXPECT_EQ(GetStreamFormat(1, &format), 0);
  EXPECT_EQ(log.Text(), "Error: library only supports vih, not \"wave format\"\n");
  EXPECT_TRUE(IsZero(format));
  // The length is that of the file's first stream, whatever it is.
  __int64 frames = -1;
  EXPECT_EQ(AviGetDuration(0, &frames), 1);
  EXPECT_EQ(frames, 10);

  log.Clear();
  EXPECT_EQ(SetStreamFormat(0, &format), 0);
  EXPECT_EQ(log.Text(), "Failed to get stream config interface (0x80004002)\n");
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
