// AVIFile on Linux: the file and stream records and the calls that open,
// read, write and release AVI files, and the frame reader.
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

// Result codes of the AVIFile calls.
constexpr HRESULT AVIERR_OK = 0;
constexpr HRESULT MakeAviError(int code) { return static_cast<HRESULT>(0x80044000u + static_cast<unsigned>(code)); }
constexpr HRESULT AVIERR_UNSUPPORTED = MakeAviError(101);
constexpr HRESULT AVIERR_BADFORMAT = MakeAviError(102);
constexpr HRESULT AVIERR_MEMORY = MakeAviError(103);
constexpr HRESULT AVIERR_BADPARAM = MakeAviError(106);
constexpr HRESULT AVIERR_FILEREAD = MakeAviError(109);
constexpr HRESULT AVIERR_FILEWRITE = MakeAviError(110);
constexpr HRESULT AVIERR_FILEOPEN = MakeAviError(111);
constexpr HRESULT AVIERR_READONLY = MakeAviError(114);
constexpr HRESULT AVIERR_NODATA = MakeAviError(115);
constexpr HRESULT AVIERR_BUFFERTOOSMALL = MakeAviError(116);
static_assert(AVIERR_BADFORMAT == static_cast<HRESULT>(0x80044066));
static_assert(AVIERR_FILEOPEN == static_cast<HRESULT>(0x8004406F));

// Open modes.
constexpr UINT OF_READ = 0x0000;
constexpr UINT OF_WRITE = 0x0001;
constexpr UINT OF_READWRITE = 0x0002;
constexpr UINT OF_SHARE_DENY_WRITE = 0x0020;
constexpr UINT OF_CREATE = 0x1000;

constexpr DWORD streamtypeVIDEO = mmioFOURCC('v', 'i', 'd', 's');
constexpr DWORD streamtypeAUDIO = mmioFOURCC('a', 'u', 'd', 's');

// Sample flags of AVIStreamWrite and of the index.
constexpr DWORD AVIIF_LIST = 0x00000001;
constexpr DWORD AVIIF_KEYFRAME = 0x00000010;

// AVIFILEINFOA.dwFlags (the main header's flags).
constexpr DWORD AVIFILEINFO_HASINDEX = 0x00000010;
constexpr DWORD AVIFILEINFO_MUSTUSEINDEX = 0x00000020;
constexpr DWORD AVIFILEINFO_ISINTERLEAVED = 0x00000100;
// AVIFILEINFOA.dwCaps.
constexpr DWORD AVIFILECAPS_CANREAD = 0x00000001;
constexpr DWORD AVIFILECAPS_CANWRITE = 0x00000002;

// AVIStreamFindSample: direction and kind of sample searched for.
constexpr LONG FIND_NEXT = 0x0001;
constexpr LONG FIND_PREV = 0x0004;
constexpr LONG FIND_KEY = 0x0010;
constexpr LONG FIND_ANY = 0x0020;

// AVIStreamRead: as many samples as are convenient (one video frame).
constexpr LONG AVISTREAMREAD_CONVENIENT = -1;

inline constexpr IID IID_IAVIFile = {0x00020020, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IAVIStream = {0x00020021, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IGetFrame = {0x00020023, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct IAVIStream;

// An open AVI file. A file opened for writing is completed on disk when its
// last reference (its own and those its streams hold) is released.
struct IAVIFile : IUnknown {
  static constexpr IID iid = IID_IAVIFile;
  using Parent = IUnknown;
  virtual HRESULT Info(AVIFILEINFOA* info, LONG size) = 0;
  // fccType 0 counts every stream; otherwise only streams of that type.
  virtual HRESULT GetStream(IAVIStream** stream, DWORD fccType, LONG index) = 0;
  virtual HRESULT CreateStream(IAVIStream** stream, AVISTREAMINFOA* info) = 0;

 protected:
  ~IAVIFile() = default;
};

// One stream of an open AVI file. Positions count samples: frames of a video
// stream, blocks of dwSampleSize bytes of a stream that has a sample size.
struct IAVIStream : IUnknown {
  static constexpr IID iid = IID_IAVIStream;
  using Parent = IUnknown;
  virtual HRESULT Info(AVISTREAMINFOA* info, LONG size) = 0;
  // The position of the sample that the FIND_* flags ask for, or -1.
  virtual LONG FindSample(LONG position, LONG flags) = 0;
  virtual HRESULT ReadFormat(LONG position, LPVOID format, LONG* formatSize) = 0;
  virtual HRESULT SetFormat(LONG position, LPVOID format, LONG formatSize) = 0;
  virtual HRESULT Read(LONG start, LONG samples, LPVOID buffer, LONG bufferSize, LONG* bytesRead,
                       LONG* samplesRead) = 0;
  virtual HRESULT Write(LONG start, LONG samples, LPVOID buffer, LONG bufferSize, DWORD flags,
                        LONG* samplesWritten, LONG* bytesWritten) = 0;

 protected:
  ~IAVIStream() = default;
};

// A stream's frame reader: decompresses frames into one output bitmap.
struct IGetFrame : IUnknown {
  static constexpr IID iid = IID_IGetFrame;
  using Parent = IUnknown;
  // The packed bitmap (header, then bits) of the frame at the position, valid
  // until the next call; null when the frame cannot be read.
  virtual LPVOID GetFrame(LONG position) = 0;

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

// handler null: the built-in RIFF AVI handler. Reading: OF_READ (sharing
// flags are accepted and ignored); writing: OF_CREATE | OF_WRITE, which
// replaces any existing file.
HRESULT AVIFileOpenA(PAVIFILE* file, LPCSTR path, UINT mode, CLSID* handler);
HRESULT AVIFileInfoA(PAVIFILE file, AVIFILEINFOA* info, LONG size);
HRESULT AVIFileGetStream(PAVIFILE file, PAVISTREAM* stream, DWORD fccType, LONG index);
HRESULT AVIFileCreateStreamA(PAVIFILE file, PAVISTREAM* stream, AVISTREAMINFOA* info);
ULONG AVIFileRelease(PAVIFILE file);

HRESULT AVIStreamInfoA(PAVISTREAM stream, AVISTREAMINFOA* info, LONG size);
LONG AVIStreamStart(PAVISTREAM stream);
LONG AVIStreamLength(PAVISTREAM stream);
HRESULT AVIStreamReadFormat(PAVISTREAM stream, LONG position, LPVOID format, LONG* formatSize);
HRESULT AVIStreamSetFormat(PAVISTREAM stream, LONG position, LPVOID format, LONG formatSize);
HRESULT AVIStreamRead(PAVISTREAM stream, LONG start, LONG samples, LPVOID buffer, LONG bufferSize, LONG* bytesRead,
                      LONG* samplesRead);
HRESULT AVIStreamWrite(PAVISTREAM stream, LONG start, LONG samples, LPVOID buffer, LONG bufferSize, DWORD flags,
                       LONG* samplesWritten, LONG* bytesWritten);
LONG AVIStreamFindSample(PAVISTREAM stream, LONG position, LONG flags);
BOOL AVIStreamIsKeyFrame(PAVISTREAM stream, LONG position);
LONG AVIStreamPrevKeyFrame(PAVISTREAM stream, LONG position);
LONG AVIStreamNextKeyFrame(PAVISTREAM stream, LONG position);
ULONG AVIStreamRelease(PAVISTREAM stream);

// wanted null: a 24-bit BI_RGB bottom-up bitmap of the stream's size. A wanted
// format must be BI_RGB of 24 or 32 bits and of the stream's size; a negative
// height asks for top-down rows.
PGETFRAME AVIStreamGetFrameOpen(PAVISTREAM stream, LPBITMAPINFOHEADER wanted);
LPVOID AVIStreamGetFrame(PGETFRAME getFrame, LONG position);
HRESULT AVIStreamGetFrameClose(PGETFRAME getFrame);
