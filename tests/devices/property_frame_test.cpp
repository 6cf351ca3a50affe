// The property frame hands its arguments to the host's presenter.
#include <platform/host.h>
#include <platform/property_pages.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A presenter callback records what OleCreatePropertyFrame passes to it, and the test compares
// that record with the arguments it gave. The record travels as the context pointer registered
// with HostSetPropertyFramePresenter. It is a local of the test, so the presenter is cleared again
// before the test ends.
struct Presented {
  std::u16string caption;
  std::vector<IUnknown*> objects;
  std::vector<CLSID> pages;
  int calls = 0;
};

HRESULT Present(HWND, const WCHAR* caption, ULONG objectCount, IUnknown** objects, ULONG pageCount,
                const CLSID* pages, void* context) {
  auto* seen = static_cast<Presented*>(context);
  ++seen->calls;
  seen->caption = caption ? caption : u"";
  seen->objects.assign(objects, objects + objectCount);
  seen->pages.assign(pages, pages + pageCount);
  return S_FALSE;  // whatever the presenter answers comes back
}

TEST(PropertyFrameTest, PresenterGetsTheObjectAndPages) {
  EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"Nobody", 0, nullptr, 0, nullptr, 0, 0, nullptr), S_OK);
  Presented seen;
  HostSetPropertyFramePresenter(&Present, &seen);
  // The test only compares this pointer's value, so the record's own address can stand for an
  // object.
  IUnknown* object = reinterpret_cast<IUnknown*>(&seen);
  const CLSID pages[] = {CLSID_VideoDeviceSettingsPage, CLSID_StreamFormatPage};
  EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"Video Source", 1, &object, 2, pages, 0, 0, nullptr), S_FALSE);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.caption, u"Video Source");
  ASSERT_EQ(seen.objects.size(), 1u);
  EXPECT_EQ(seen.objects[0], object);
  ASSERT_EQ(seen.pages.size(), 2u);
  EXPECT_EQ(seen.pages[1], CLSID_StreamFormatPage);
  // One object announced with a null array gives E_POINTER, and the final call count of 1 shows
  // that the presenter did not run for it.
  EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"Bad", 1, nullptr, 0, nullptr, 0, 0, nullptr), E_POINTER);
  HostSetPropertyFramePresenter(nullptr, nullptr);
  EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"Gone", 1, &object, 2, pages, 0, 0, nullptr), S_OK);
  EXPECT_EQ(seen.calls, 1);
}

}  // namespace
