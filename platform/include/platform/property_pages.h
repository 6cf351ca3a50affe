// Property pages: an object tells which pages it has, and the property
// frame hands the object and its pages to the presenter the host installed.
#pragma once

#include <platform/dshow.h>

inline constexpr IID IID_ISpecifyPropertyPages = {0xB196B28B, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

// The page of a device's own settings (controls, or a virtual camera's
// pattern) and the page of a capture pin's format.
inline constexpr CLSID CLSID_VideoDeviceSettingsPage = {0x6B1E7C30, 0x4C0E, 0x4E5A, {0x9C, 0x3B, 0x10, 0x2A, 0x11, 0x7E, 0x50, 0x10}};
inline constexpr CLSID CLSID_StreamFormatPage = {0x6B1E7C31, 0x4C0E, 0x4E5A, {0x9C, 0x3B, 0x10, 0x2A, 0x11, 0x7E, 0x50, 0x10}};

struct ISpecifyPropertyPages : IUnknown {
  static constexpr IID iid = IID_ISpecifyPropertyPages;
  using Parent = IUnknown;
  // Fills the page ids into task memory (the caller frees pElems).
  virtual HRESULT GetPages(CAUUID* pages) = 0;

 protected:
  ~ISpecifyPropertyPages() = default;
};

using LCID = DWORD;

// Shows the pages of the objects and returns when the frame is closed: asks
// the presenter of HostSetPropertyFramePresenter and returns its answer, or
// S_OK at once when none is installed.
HRESULT OleCreatePropertyFrame(HWND owner, UINT x, UINT y, const OLECHAR* caption, ULONG objectCount,
                               IUnknown** objects, ULONG pageCount, const CLSID* pages, LCID locale,
                               DWORD reserved, void* reserved2);

// Fills a CAUUID with copies of `count` page ids in task memory.
HRESULT FillPages(CAUUID* pages, const CLSID* ids, ULONG count);
