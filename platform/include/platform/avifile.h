// AVIFile on Linux: the file and stream records and the calls that open,
// read, write and release AVI files.
#pragma once

#include <platform/com.h>

struct AVIFILEINFOA {
  DWORD dwMaxBytesPerSec;
  DWORD dwFlags;
  DWORD dwCaps;
  DWORD dwStreams;
  DWORD dwSuggestedBufferSize;
  DWORD dwWidth;
  DWORD dwHeight;
  DWORD dwScale;
  DWORD dwRate;
  DWORD dwLength;
  DWORD dwEditCount;
  char szFileType[64];
};
static_assert(sizeof(AVIFILEINFOA) == 108);

struct AVISTREAMINFOA {
  DWORD fccType;
  DWORD fccHandler;
  DWORD dwFlags;
  DWORD dwCaps;
  WORD wPriority;
  WORD wLanguage;
  DWORD dwScale;
  DWORD dwRate;
  DWORD dwStart;
  DWORD dwLength;
  DWORD dwInitialFrames;
  DWORD dwSuggestedBufferSize;
  DWORD dwQuality;
  DWORD dwSampleSize;
  RECT rcFrame;
  DWORD dwEditCount;
  DWORD dwFormatChangeCount;
  char szName[64];
};
static_assert(sizeof(AVISTREAMINFOA) == 140);
static_assert(offsetof(AVISTREAMINFOA, rcFrame) == 52);

inline constexpr IID IID_IAVIFile = {0x00020020, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IAVIStream = {0x00020021, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IGetFrame = {0x00020023, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// An open AVI file.
struct IAVIFile : IUnknown {
  static constexpr IID iid = IID_IAVIFile;
  using Parent = IUnknown;

 protected:
  ~IAVIFile() = default;
};

// One stream of an open AVI file.
struct IAVIStream : IUnknown {
  static constexpr IID iid = IID_IAVIStream;
  using Parent = IUnknown;

 protected:
  ~IAVIStream() = default;
};

// A stream's frame reader.
struct IGetFrame : IUnknown {
  static constexpr IID iid = IID_IGetFrame;
  using Parent = IUnknown;

 protected:
  ~IGetFrame() = default;
};

using PAVIFILE = IAVIFile*;
using PAVISTREAM = IAVIStream*;
using PGETFRAME = IGetFrame*;

// Counted per process: the library is usable between the first AVIFileInit
// and the matching AVIFileExit.
void AVIFileInit();
void AVIFileExit();

ULONG AVIFileRelease(PAVIFILE file);
ULONG AVIStreamRelease(PAVISTREAM stream);
HRESULT AVIStreamGetFrameClose(PGETFRAME getFrame);
