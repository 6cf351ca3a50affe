// The test-pattern source filter and the pattern it draws.
#pragma once

#include <platform/dshow/media_types.h>

// The test-pattern source: frames of a given subtype, size and rate with the
// frame index drawn into the picture and carried as the sample's media time.
inline constexpr CLSID CLSID_TestPatternSource = {0x6B1E7C20, 0x4C0E, 0x4E5A, {0x9C, 0x3B, 0x10, 0x2A, 0x11, 0x7E, 0x50, 0x01}};
inline constexpr IID IID_ITestPatternSource = {0x6B1E7C21, 0x4C0E, 0x4E5A, {0x9C, 0x3B, 0x10, 0x2A, 0x11, 0x7E, 0x50, 0x01}};

struct ITestPatternSource : IUnknown {
  static constexpr IID iid = IID_ITestPatternSource;
  using Parent = IUnknown;
  // Subtype MEDIASUBTYPE_RGB24 or MEDIASUBTYPE_YUY2; frameCount 0 runs
  // without end (and cannot seek). Only while the output is not connected.
  virtual HRESULT Configure(const GUID* subtype, LONG width, LONG height, REFERENCE_TIME timePerFrame,
                            LONGLONG frameCount) = 0;

 protected:
  ~ITestPatternSource() = default;
};

// Draws frame `index` of the test pattern into `image` (RGB24 bottom-up or
// YUY2 top-down, rows packed at the DIB stride). Returns false for another
// subtype or a buffer that is too small.
bool DrawTestPattern(const GUID& subtype, LONG width, LONG height, LONGLONG index, BYTE* image, size_t size);
// Reads back the index that DrawTestPattern coded into an RGB24 bottom-up
// image; -1 when the code is not there.
LONGLONG ReadTestPatternIndex(const BYTE* image, LONG width, LONG height);
