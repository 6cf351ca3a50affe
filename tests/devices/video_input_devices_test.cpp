// Device numbering and names over virtual cameras, as a host sees them.
#include <graphutil/video_input_devices.h>
#include <platform/com_ptr.h>
#include <platform/devices.h>
#include <platform/dshow_base.h>
#include <platform/host.h>
#include <platform/stream_config.h>
#include <support/dbg_capture.h>
#include <tobrix.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Device numbers, names and binding are checked against virtual cameras, which are numbered from 0
// in the order they were added. The host keeps its camera list across tests, so the fixture
// empties it before and after each one. COM is initialized once in SetUp and released once in
// TearDown, and a test that changes this has to restore the balance. Real capture devices would be
// listed ahead of the virtual ones, so the numbers and counts expected here hold only where there
// are none.
class VideoInputDevicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Cameras described by the variable would join the list. TearDown does not unset it, so this
    // also clears what EnvironmentDescribesCameras sets.
    unsetenv("TOBRIX_VIRTUAL_CAMERAS");
    HostRemoveVirtualCameras();
    CoInitialize(nullptr);
  }
  void TearDown() override {
    HostRemoveVirtualCameras();
    CoUninitialize();
  }
  static void AddCameras(const std::vector<std::string>& names) {
    // A failed ASSERT returns from this helper only, and the calling test goes on.
    for (const std::string& name : names) ASSERT_EQ(HostAddVirtualCamera(name.c_str(), VIRTUAL_CAMERA_RGB24, nullptr, 0), 1);
  }
};

TEST_F(VideoInputDevicesTest, NoDeviceAnywhere) {
  DbgCapture log;
  // The fill makes a write visible: with no device, even the first byte must stay as it was.
  std::vector<char> names(32 * 256, 'x');
  EXPECT_EQ(GetSourceFilterNames(names.data(), 32, 256), 0);
  EXPECT_EQ(names[0], 'x');
  char name[16] = "untouched";
  EXPECT_EQ(GetSourceFilterName(0, name, sizeof name), 0);
  EXPECT_STREQ(name, "untouched");
  // This is a marker that is neither null nor a filter, so that both a cleared and a written
  // pointer would be noticed.
  IBaseFilter* filter = reinterpret_cast<IBaseFilter*>(&name);
  EXPECT_EQ(GetVideoInputDevice(0, &filter), E_FAIL);
  EXPECT_EQ(filter, reinterpret_cast<IBaseFilter*>(&name));  // written only by the bind
  // The lookups fail without a message. Only the dump reports that there is nothing.
  EXPECT_EQ(log.Text(), "");
  DumpSourceFilters();
  EXPECT_EQ(log.Text(), "No video sources!\n");
}

TEST_F(VideoInputDevicesTest, OneDeviceIsNumberZero) {
  AddCameras({"Desk Camera"});
  DbgCapture log;
  std::vector<char> names(32 * 256, 'x');
  EXPECT_EQ(GetSourceFilterNames(names.data(), 32, 256), 1);
  EXPECT_STREQ(names.data(), "Desk Camera");
  // The second slot starts at byte 256 and stays untouched, although the count allows 32 slots.
  EXPECT_EQ(names[256], 'x');
  DumpSourceFilters();
  EXPECT_EQ(log.Text(), "Video Sources:\n 0) Desk Camera\n");
}

TEST_F(VideoInputDevicesTest, CountLimitsTheSlotsWritten) {
  AddCameras({"A", "B", "C"});
  struct Case {
    int count;
    int result;
  };
  // With three cameras, a count of 2 cuts the list, 0 writes nothing and 5 is held to 3. The
  // buffer has only four slots, so the last case relies on unused slots not being touched.
  for (const Case c : {Case{2, 2}, Case{0, 0}, Case{5, 3}}) {
    std::vector<char> names(4 * 16, 'x');
    EXPECT_EQ(GetSourceFilterNames(names.data(), c.count, 16), c.result) << c.count;
    for (int k = 0; k < 4; ++k) {
      const char* slot = names.data() + k * 16;
      if (k < c.result) {
        EXPECT_EQ(std::string(slot), std::string(1, static_cast<char>('A' + k)));
        // Each name is one letter, so the other 15 bytes of its slot are the terminator and the
        // padding.
        EXPECT_EQ(std::string(slot + 1, 15), std::string(15, '\0')) << "slot " << k << " is zero-filled";
      } else {
        EXPECT_EQ(std::string(slot, 16), std::string(16, 'x')) << "slot " << k << " of count " << c.count;
      }
    }
  }
}

TEST_F(VideoInputDevicesTest, NamesAreCutToTheirDestination) {
  const std::string thirty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
  AddCameras({thirty, "short"});
  char name[10];
  std::memset(name, 'x', sizeof name);
  EXPECT_EQ(GetSourceFilterName(0, name, 10), 1);
  // Ten bytes hold nine letters and the zero, so a cut name is still terminated.
  EXPECT_EQ(std::string(name, 10), std::string("ABCDEFGHI") + '\0');

  char slot[256];
  std::memset(slot, 'x', sizeof slot);
  EXPECT_EQ(GetSourceFilterName(1, slot, sizeof slot), 1);
  // The rest of the destination is filled with zeros up to its full length: 5 letters and 251
  // zeros make 256 bytes.
  EXPECT_EQ(std::string(slot, 256), "short" + std::string(251, '\0'));

  // A name of exactly length - 1 bytes fits whole; one byte more does not.
  char exact[31];
  EXPECT_EQ(GetSourceFilterName(0, exact, 31), 1);
  EXPECT_EQ(std::string(exact), thirty);
  // With a length of 30, one byte goes to the zero and 29 are left for the name, so its final 3 is
  // dropped.
  EXPECT_EQ(GetSourceFilterName(0, exact, 30), 1);
  EXPECT_EQ(std::string(exact), thirty.substr(0, 29));
}

TEST_F(VideoInputDevicesTest, NumbersPastTheLastDeviceFailSilently) {
  AddCameras({"A", "B"});
  DbgCapture log;
  char name[8] = "keep";
  EXPECT_EQ(GetSourceFilterName(2, name, sizeof name), 0);
  EXPECT_EQ(GetSourceFilterName(-1, name, sizeof name), 0);
  EXPECT_EQ(GetSourceFilterName(0, nullptr, 8), 0);
  EXPECT_EQ(GetSourceFilterName(0, name, 0), 0);
  EXPECT_STREQ(name, "keep");
  EXPECT_EQ(GetSourceFilterNames(nullptr, 2, 8), 0);
  EXPECT_EQ(GetSourceFilterNames(name, 1, 0), 0);
  EXPECT_EQ(GetSourceFilterNames(name, -1, 8), 0);
  // A valid call on the same buffer shows that the name was kept above because those calls were
  // refused.
  EXPECT_EQ(GetSourceFilterName(1, name, sizeof name), 1);
  EXPECT_STREQ(name, "B");
  EXPECT_EQ(log.Text(), "");
}

TEST_F(VideoInputDevicesTest, DumpListsTheFirst32DevicesWithNamesCutTo255Bytes) {
  const std::string longName(300, 'n');
  std::vector<std::string> names;
  // There are 40 cameras, 8 more than the dump lists, and number 5 has a name of 300 bytes to
  // force the cut.
  for (int k = 0; k < 40; ++k) names.push_back(k == 5 ? longName : "Camera " + std::to_string(k));
  AddCameras(names);
  std::vector<char> slots(32 * 256);
  EXPECT_EQ(GetSourceFilterNames(slots.data(), 32, 256), 32);
  DbgCapture log;
  DumpSourceFilters();
  std::string expected = "Video Sources:\n";
  // The long name is expected with 255 bytes, which is a slot of 256 less its zero.
  for (int k = 0; k < 32; ++k) expected += " " + std::to_string(k) + ") " + (k == 5 ? longName.substr(0, 255) : names[k]) + "\n";
  EXPECT_EQ(log.Text(), expected);
}

TEST_F(VideoInputDevicesTest, BindsTheDeviceOfItsNumber) {
  // The interval is in units of 100 ns, so 400000 is 40 ms or 25 frames a second.
  const VirtualCameraMode small = {160, 120, 400000};
  ASSERT_EQ(HostAddVirtualCamera("First", VIRTUAL_CAMERA_RGB24, nullptr, 0), 1);
  ASSERT_EQ(HostAddVirtualCamera("Second", VIRTUAL_CAMERA_YUY2, &small, 1), 1);
  IBaseFilter* untouched = nullptr;
  EXPECT_EQ(GetVideoInputDevice(-1, &untouched), E_INVALIDARG);
  // A negative number is refused as such even when the pointer is null too, so the number is
  // checked first. Number 0 with a null pointer gives E_POINTER.
  EXPECT_EQ(GetVideoInputDevice(-1, nullptr), E_INVALIDARG);
  EXPECT_EQ(GetVideoInputDevice(0, nullptr), E_POINTER);
  EXPECT_EQ(GetVideoInputDevice(2, &untouched), E_FAIL);

  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(GetVideoInputDevice(1, filter.put()), S_OK);
  ComPtr<IEnumPins> pins;
  ASSERT_EQ(filter->EnumPins(pins.put()), S_OK);
  ComPtr<IPin> pin;
  ASSERT_EQ(pins->Next(1, pin.put(), nullptr), S_OK);
  ComPtr<IAMStreamConfig> config = pin.As<IAMStreamConfig>();
  ASSERT_TRUE(config);
  AM_MEDIA_TYPE* type = nullptr;
  ASSERT_EQ(config->GetFormat(&type), S_OK);
  // The first camera is RGB24, so YUY2 shows that number 1 reached the second one.
  EXPECT_EQ(type->subtype, MEDIASUBTYPE_YUY2);
  EXPECT_EQ(VideoInfoOf(*type)->bmiHeader.biWidth, 160);
  DeleteMediaType(type);
}

TEST_F(VideoInputDevicesTest, WithoutComTheEnumeratorIsNotCreated) {
  // This undoes the fixture's CoInitialize. Adding a camera to the host's list works without COM,
  // so the failures below are not due to an empty list.
  CoUninitialize();
  AddCameras({"A"});
  DbgCapture log;
  char name[8];
  EXPECT_EQ(GetSourceFilterName(0, name, sizeof name), 0);
  IBaseFilter* filter = nullptr;
  EXPECT_EQ(GetVideoInputDevice(0, &filter), CO_E_NOTINITIALIZED);
  DumpSourceFilters();
  // Each of the three calls logs its own failure, with the code of CO_E_NOTINITIALIZED. The dump
  // then goes on to report an empty list.
  EXPECT_EQ(log.Text(),
            "Failed to create SystemDeviceEnum (800401f0)\nFailed to create SystemDeviceEnum (800401f0)\n"
            "Failed to create SystemDeviceEnum (800401f0)\nNo video sources!\n");
  // TearDown calls CoUninitialize, which needs a matching initialization.
  CoInitialize(nullptr);
}

// The variable lists cameras after the host's, and leaves out entries that
// do not parse.
TEST_F(VideoInputDevicesTest, EnvironmentDescribesCameras) {
  AddCameras({"Host Camera"});
  setenv("TOBRIX_VIRTUAL_CAMERAS",
         "Test Camera:640x480@30,320x240@15:YUY2;Broken:12x;Odd:641x480@30;Camcorder:dv;Jpeg Cam:mjpg:800x600@29.97",
         1);
  std::vector<char> slots(8 * 32);
  // Of the five entries, Broken has no height and Odd has an odd width, so three are left. With
  // the host's camera that makes four.
  ASSERT_EQ(GetSourceFilterNames(slots.data(), 8, 32), 4);
  EXPECT_STREQ(slots.data(), "Host Camera");
  EXPECT_STREQ(slots.data() + 32, "Test Camera");
  EXPECT_STREQ(slots.data() + 64, "Camcorder");
  EXPECT_STREQ(slots.data() + 96, "Jpeg Cam");

  struct Expected {
    int device;
    GUID subtype;
    std::vector<std::pair<LONG, LONG>> sizes;
    REFERENCE_TIME fastest;
  };
  // Intervals are 10,000,000 divided by the rate: 30 gives 333333 and 29.97 gives 333667. The DV
  // camera names no rate and gets the same 333667 for its 720x480 mode. The format may stand
  // before or after the sizes in an entry.
  for (const Expected& e : {Expected{1, MEDIASUBTYPE_YUY2, {{640, 480}, {320, 240}}, 333333},
                            Expected{2, MEDIASUBTYPE_dvsd, {{720, 480}, {720, 576}}, 333667},
                            Expected{3, MEDIASUBTYPE_MJPG, {{800, 600}}, 333667}}) {
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(GetVideoInputDevice(e.device, filter.put()), S_OK);
    ComPtr<IEnumPins> pins;
    filter->EnumPins(pins.put());
    ComPtr<IPin> pin;
    ASSERT_EQ(pins->Next(1, pin.put(), nullptr), S_OK);
    ComPtr<IAMStreamConfig> config = pin.As<IAMStreamConfig>();
    ASSERT_TRUE(config);
    int count = 0, size = 0;
    ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
    EXPECT_EQ(size, static_cast<int>(sizeof(VIDEO_STREAM_CONFIG_CAPS)));
    ASSERT_EQ(count, static_cast<int>(e.sizes.size())) << e.device;
    for (int i = 0; i < count; ++i) {
      AM_MEDIA_TYPE* type = nullptr;
      VIDEO_STREAM_CONFIG_CAPS caps = {};
      ASSERT_EQ(config->GetStreamCaps(i, &type, reinterpret_cast<BYTE*>(&caps)), S_OK);
      EXPECT_EQ(type->subtype, e.subtype);
      EXPECT_EQ(VideoInfoOf(*type)->bmiHeader.biWidth, e.sizes[i].first);
      EXPECT_EQ(VideoInfoOf(*type)->bmiHeader.biHeight, e.sizes[i].second);
      EXPECT_EQ(caps.MaxOutputSize.cx, e.sizes[i].first);
      // Only the first size is compared with the expected interval, since later ones can have
      // another rate, such as 320x240 at 15.
      if (i == 0) {
        EXPECT_EQ(caps.MinFrameInterval, e.fastest) << e.device;
      }
      DeleteMediaType(type);
    }
  }
}

// The platform's side: the class enumerator, its monikers and their bags.
TEST_F(VideoInputDevicesTest, EnumeratorMonikersAndPropertyBags) {
  ComPtr<ICreateDevEnum> system;
  ASSERT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, 3, IID_ICreateDevEnum, system.put_void()), S_OK);
  ComPtr<IEnumMoniker> devices;
  // An empty category is answered with S_FALSE and no enumerator. S_FALSE counts as success, so a
  // caller has to test for S_OK or for null before using the pointer.
  EXPECT_EQ(system->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, devices.put(), 0), S_FALSE);
  EXPECT_FALSE(devices);

  AddCameras({"One", "Two", "Three"});
  EXPECT_EQ(system->CreateClassEnumerator(CLSID_NullRenderer, devices.put(), 0), S_FALSE) << "no other category";
  ASSERT_EQ(system->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, devices.put(), 0), S_OK);
  EXPECT_EQ(devices->Skip(2), S_OK);
  IMoniker* monikers[2] = {};
  ULONG fetched = 9;
  // After skipping two of three, only one moniker is left for the two asked for. The shortfall
  // gives S_FALSE, and the 9 put in beforehand shows that fetched was really written.
  EXPECT_EQ(devices->Next(2, monikers, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  ComPtr<IMoniker> third(monikers[0]);
  // The enumerator now stands at its end, so there is nothing to skip until Reset takes it back to
  // the first camera.
  EXPECT_EQ(devices->Skip(1), S_FALSE);
  EXPECT_EQ(devices->Reset(), S_OK);
  ComPtr<IMoniker> first;
  ASSERT_EQ(devices->Next(1, first.put(), nullptr), S_OK);

  ComPtr<IPropertyBag> bag;
  ASSERT_EQ(third->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.put_void()), S_OK);
  VARIANT value;
  VariantInit(&value);
  ASSERT_EQ(bag->Read(u"FriendlyName", &value, nullptr), S_OK);
  EXPECT_EQ(value.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(value.bstrVal), u"Three");
  // The string is freed while the variant still says that it holds one. Setting another type first
  // would lose it. Clearing also leaves the variant empty for the next read.
  VariantClear(&value);
  EXPECT_EQ(bag->Read(u"DevicePath", &value, nullptr), E_INVALIDARG) << "a virtual camera has no node";
  // The bag has this name, so the refusal comes from the variant asking for an integer where the
  // value is a string.
  value.vt = VT_I4;
  EXPECT_EQ(bag->Read(u"FriendlyName", &value, nullptr), E_INVALIDARG);

  // Both filters are held at once. If the first were released before the second bind, a new filter
  // could get the same address and the comparison would mean nothing.
  ComPtr<IBaseFilter> a, b;
  ASSERT_EQ(first->BindToObject(nullptr, nullptr, IID_IBaseFilter, a.put_void()), S_OK);
  ASSERT_EQ(first->BindToObject(nullptr, nullptr, IID_IBaseFilter, b.put_void()), S_OK);
  EXPECT_NE(a.get(), b.get()) << "each bind makes a filter of its own";
}

TEST_F(VideoInputDevicesTest, HostRefusesCamerasItCannotMake) {
  // The three modes are an odd width, a size that DV takes and one that it does not.
  const VirtualCameraMode odd = {641, 480, 333333}, pal = {720, 576, 400000}, small = {640, 480, 400000};
  EXPECT_EQ(HostAddVirtualCamera(nullptr, VIRTUAL_CAMERA_RGB24, nullptr, 0), 0);
  EXPECT_EQ(HostAddVirtualCamera("", VIRTUAL_CAMERA_RGB24, nullptr, 0), 0);
  EXPECT_EQ(HostAddVirtualCamera("Odd", VIRTUAL_CAMERA_YUY2, &odd, 1), 0);
  EXPECT_EQ(HostAddVirtualCamera("Not DV", VIRTUAL_CAMERA_DV, &small, 1), 0);
  // Null modes are accepted elsewhere with a count of 0. Here two modes are announced and none
  // given.
  EXPECT_EQ(HostAddVirtualCamera("Null modes", VIRTUAL_CAMERA_RGB24, nullptr, 2), 0);
  EXPECT_EQ(HostAddVirtualCamera("PAL", VIRTUAL_CAMERA_DV, &pal, 1), 1);
  char name[8];
  // PAL in the first slot shows that the refused cameras before it left no entry in the list.
  EXPECT_EQ(GetSourceFilterNames(name, 1, sizeof name), 1);
  EXPECT_STREQ(name, "PAL");
}

}  // namespace
