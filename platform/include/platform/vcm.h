// The Video Compression Manager on Linux: compressors known by FOURCC and
// sequential compression.
//
// A compressor is a driver function that answers messages. The built-in
// compressors are FFmpeg encoders; a host or a test adds its own with
// ICInstall. Every open compressor is an HIC that ICSendMessage addresses.
#pragma once

#include <platform/avifile.h>
#include <platform/com.h>

using HIC = struct HIC__*;
using HDRVR = struct HDRVR__*;

// The driver function behind a compressor. dwDriverId is what the function
// returned for DRV_OPEN (0 for the messages before it).
using DRIVERPROC = LRESULT (*)(DWORD_PTR dwDriverId, HDRVR hdrvr, UINT msg, LPARAM lParam1, LPARAM lParam2);

// Driver messages, sent around the life of one open compressor: DRV_LOAD,
// DRV_ENABLE and DRV_OPEN (lParam2: ICOPEN*) on ICOpen, DRV_CLOSE, DRV_DISABLE
// and DRV_FREE on ICClose. A 0 answer to DRV_LOAD or DRV_OPEN fails the open.
constexpr UINT DRV_LOAD = 0x0001;
constexpr UINT DRV_ENABLE = 0x0002;
constexpr UINT DRV_OPEN = 0x0003;
constexpr UINT DRV_CLOSE = 0x0004;
constexpr UINT DRV_DISABLE = 0x0005;
constexpr UINT DRV_FREE = 0x0006;
constexpr UINT DRV_USER = 0x4000;

constexpr DWORD ICTYPE_VIDEO = mmioFOURCC('v', 'i', 'd', 'c');
constexpr DWORD ICTYPE_AUDIO = mmioFOURCC('a', 'u', 'd', 'c');
constexpr DWORD ICVERSION = 0x0104;

// The handler code of the uncompressed choice.
constexpr DWORD FOURCC_DIB = mmioFOURCC('D', 'I', 'B', ' ');

// ICOpen modes.
constexpr UINT ICMODE_COMPRESS = 1;
constexpr UINT ICMODE_DECOMPRESS = 2;
constexpr UINT ICMODE_FASTDECOMPRESS = 3;
constexpr UINT ICMODE_QUERY = 4;
constexpr UINT ICMODE_FASTCOMPRESS = 5;
constexpr UINT ICMODE_DRAW = 8;

// What DRV_OPEN receives in lParam2. A driver may put an ICERR_* code into
// dwError when it refuses the open.
struct ICOPEN {
  DWORD dwSize;
  DWORD fccType;
  DWORD fccHandler;
  DWORD dwVersion;
  DWORD dwFlags;
  LRESULT dwError;
  LPVOID pV1Reserved;
  LPVOID pV2Reserved;
  DWORD dnDevNode;
};

// Message results: 0 or positive for success, negative for errors.
constexpr LRESULT ICERR_OK = 0;
constexpr LRESULT ICERR_UNSUPPORTED = -1;
constexpr LRESULT ICERR_BADFORMAT = -2;
constexpr LRESULT ICERR_MEMORY = -3;
constexpr LRESULT ICERR_INTERNAL = -4;
constexpr LRESULT ICERR_BADFLAGS = -5;
constexpr LRESULT ICERR_BADPARAM = -6;
constexpr LRESULT ICERR_BADSIZE = -7;
constexpr LRESULT ICERR_BADHANDLE = -8;
constexpr LRESULT ICERR_ABORT = -10;
constexpr LRESULT ICERR_ERROR = -100;

// Messages. lParam1 and lParam2 of each are named after the colon.
constexpr UINT ICM_USER = DRV_USER;
constexpr UINT ICM_RESERVED = DRV_USER + 0x1000;
// ICINFO*, its size in bytes: fills it, returns the bytes filled.
constexpr UINT ICM_GETINFO = ICM_RESERVED + 2;
// DWORD*: the default quality, 0..10000.
constexpr UINT ICM_GETDEFAULTQUALITY = ICM_RESERVED + 30;
// Input BITMAPINFO*, output BITMAPINFO* or null: with null, the size in bytes
// of the output format; otherwise fills it and returns ICERR_OK.
constexpr UINT ICM_COMPRESS_GET_FORMAT = ICM_USER + 4;
// Input BITMAPINFO*, output BITMAPINFO*: the largest compressed frame in bytes.
constexpr UINT ICM_COMPRESS_GET_SIZE = ICM_USER + 5;
// Input BITMAPINFO*, output BITMAPINFO* or null: ICERR_OK when the compressor
// takes that input (and gives that output).
constexpr UINT ICM_COMPRESS_QUERY = ICM_USER + 6;
// Input BITMAPINFO*, output BITMAPINFO*: prepares a sequence.
constexpr UINT ICM_COMPRESS_BEGIN = ICM_USER + 7;
// ICCOMPRESS*, its size: compresses one frame.
constexpr UINT ICM_COMPRESS = ICM_USER + 8;
// Ends the sequence.
constexpr UINT ICM_COMPRESS_END = ICM_USER + 9;
// DWORD*: the default key-frame rate.
constexpr UINT ICM_GETDEFAULTKEYFRAMERATE = ICM_USER + 42;
// ICCOMPRESSFRAMES*, its size: quality, key-frame rate, data rate and frame
// rate of the sequence that the next ICM_COMPRESS_BEGIN starts. A rate of 0
// tells none: the compressor keeps the rate it was told before.
constexpr UINT ICM_COMPRESS_FRAMES_INFO = ICM_USER + 70;

// Qualities, for COMPVARS::lQ and the quality fields of the messages.
constexpr LONG ICQUALITY_LOW = 0;
constexpr LONG ICQUALITY_HIGH = 10000;
constexpr LONG ICQUALITY_DEFAULT = -1;

// ICINFO::dwFlags: what a compressor supports.
constexpr DWORD VIDCF_QUALITY = 0x0001;
constexpr DWORD VIDCF_CRUNCH = 0x0002;
constexpr DWORD VIDCF_TEMPORAL = 0x0004;
constexpr DWORD VIDCF_COMPRESSFRAMES = 0x0008;
constexpr DWORD VIDCF_FASTTEMPORALC = 0x0020;

// ICCOMPRESS::dwFlags: the frame must be a key frame. A compressor marks a
// key frame with AVIIF_KEYFRAME in *ICCOMPRESS::lpdwFlags.
constexpr DWORD ICCOMPRESS_KEYFRAME = 0x0001;

struct ICCOMPRESS {
  DWORD dwFlags;
  LPBITMAPINFOHEADER lpbiOutput;  // the compressor sets biSizeImage to the frame's size
  LPVOID lpOutput;
  LPBITMAPINFOHEADER lpbiInput;
  LPVOID lpInput;
  DWORD* lpckid;
  DWORD* lpdwFlags;
  LONG lFrameNum;
  DWORD dwFrameSize;  // wanted size in bytes, 0 for no wish
  DWORD dwQuality;
  LPBITMAPINFOHEADER lpbiPrev;
  LPVOID lpPrev;
};

struct ICCOMPRESSFRAMES {
  DWORD dwFlags;
  LPBITMAPINFOHEADER lpbiOutput;
  LPARAM lOutput;
  LPBITMAPINFOHEADER lpbiInput;
  LPARAM lInput;
  LONG lStartFrame;
  LONG lFrameCount;
  LONG lQuality;
  LONG lDataRate;
  LONG lKeyRate;  // 0: no periodic key frames
  DWORD dwRate;   // frame rate dwRate / dwScale; 0: not told
  DWORD dwScale;
  DWORD dwOverheadPerFrame;
  DWORD dwReserved2;
  LONG (*GetData)(LPARAM lInput, LONG lFrame, LPVOID lpBits, LONG len);
  LONG (*PutData)(LPARAM lOutput, LONG lFrame, LPVOID lpBits, LONG len);
};

// ICCompressorChoose flags.
constexpr UINT ICMF_CHOOSE_KEYFRAME = 0x0001;
constexpr UINT ICMF_CHOOSE_DATARATE = 0x0002;
constexpr UINT ICMF_CHOOSE_PREVIEW = 0x0004;
constexpr UINT ICMF_CHOOSE_ALLCOMPRESSORS = 0x0008;

// COMPVARS::dwFlags: the record was filled by ICCompressorChoose and holds
// what ICCompressorFree releases.
constexpr DWORD ICMF_COMPVARS_VALID = 0x0001;

// A compressor and its sequence. The pointers lpbiIn, lpbiOut, lpBitsOut and
// lpBitsPrev belong to the VCM: the sequence calls allocate and free them.
struct COMPVARS {
  LONG cbSize;
  DWORD dwFlags;
  HIC hic;
  DWORD fccType;
  DWORD fccHandler;
  LPBITMAPINFO lpbiIn;
  LPBITMAPINFO lpbiOut;
  LPVOID lpBitsOut;
  LPVOID lpBitsPrev;
  LONG lFrame;
  LONG lKey;       // a key frame every lKey frames; 0: only the first
  LONG lDataRate;  // kilobytes per second, 0 for no limit
  LONG lQ;         // 0..10000 or ICQUALITY_DEFAULT
  LONG lKeyCount;  // frames since the last key frame
  LPVOID lpState;
  LONG cbState;
};
static_assert(sizeof(COMPVARS) == (sizeof(void*) == 4 ? 64 : 96));
static_assert(offsetof(COMPVARS, hic) == 8);
using PCOMPVARS = COMPVARS*;

struct ICINFO {
  DWORD dwSize;
  DWORD fccType;
  DWORD fccHandler;
  DWORD dwFlags;
  DWORD dwVersion;
  DWORD dwVersionICM;
  WCHAR szName[16];
  WCHAR szDescription[128];
  WCHAR szDriver[128];
};
static_assert(sizeof(ICINFO) == 568);

// ICInstall flags: lParam is a DRIVERPROC.
constexpr UINT ICINSTALL_FUNCTION = 0x0001;

// Describes compressor fccHandler of type fccType (0: any type); a handler
// below the number of compressors of that type counts them instead, so that
// 0, 1, 2, ... enumerate them. FALSE when there is no such compressor.
BOOL ICInfo(DWORD fccType, DWORD fccHandler, ICINFO* lpicinfo);
// Installs a driver function for fccType/fccHandler, in front of a built-in
// compressor of the same code. FALSE when that code is already installed or
// the flags are not ICINSTALL_FUNCTION.
BOOL ICInstall(DWORD fccType, DWORD fccHandler, LPARAM lParam, LPSTR szDesc, UINT wFlags);
// Removes what ICInstall installed; compressors already open keep working.
BOOL ICRemove(DWORD fccType, DWORD fccHandler, UINT wFlags);

// Null when no compressor of that code exists or its driver refuses the open.
HIC ICOpen(DWORD fccType, DWORD fccHandler, UINT wMode);
LRESULT ICClose(HIC hic);
// ICERR_BADHANDLE for a handle that is not open.
LRESULT ICSendMessage(HIC hic, UINT msg, DWORD_PTR dw1, DWORD_PTR dw2);
// The bytes of *picinfo filled, 0 on failure.
LRESULT ICGetInfo(HIC hic, ICINFO* picinfo, DWORD cb);

// Ends a running sequence, closes pc->hic and frees what the record holds;
// the settings fields stay.
void ICCompressorFree(PCOMPVARS pc);
// The largest output format (header and codec data) that a sequence takes
// from a compressor, and that a recording stores.
constexpr LONG kMaxCompressedFormat = 64 * 1024;
// Starts compressing frames of format lpbiIn with pc->hic, pc->lQ and
// pc->lKey; the frame rate is the one the caller told pc->hic with
// ICM_COMPRESS_FRAMES_INFO. Output formats past kMaxCompressedFormat are
// refused. Nonzero on success.
BOOL ICSeqCompressFrameStart(PCOMPVARS pc, LPBITMAPINFO lpbiIn);
// Compresses one frame. *plSize holds the wanted size on entry (0 for any)
// and the compressed size on return; *pfKey tells whether the frame is a key
// frame. The data stays owned by pc until the next call or the end. Null on
// failure.
LPVOID ICSeqCompressFrame(PCOMPVARS pc, UINT uiFlags, LPVOID lpBits, BOOL* pfKey, LONG* plSize);
void ICSeqCompressFrameEnd(PCOMPVARS pc);

// Lets the host's compressor chooser pick among the compressors that take
// pvIn (a BITMAPINFO*, or all with ICMF_CHOOSE_ALLCOMPRESSORS) and the
// uncompressed entry, and fills pc with the choice. 0 when the chooser
// cancels, fails or there is none.
BOOL ICCompressorChoose(HWND hwnd, UINT uiFlags, LPVOID pvIn, LPVOID lpData, PCOMPVARS pc, LPSTR lpszTitle);
