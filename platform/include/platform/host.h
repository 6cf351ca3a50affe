// What a Linux host installs in place of the Windows user interface. Tests
// use the same calls.
#pragma once

#include <platform/types.h>

// Answers a message box: returns IDOK, IDCANCEL, IDYES or IDNO.
using MessageBoxHandler = int (*)(HWND owner, const char* text, const char* caption, UINT type, void* context);

// Installs the handler with the context it is called with; null removes it.
void HostSetMessageBoxHandler(MessageBoxHandler handler, void* context);

// One compressor offered to a compressor chooser; its strings live as long
// as the chooser's call.
struct CompressorEntry {
  DWORD fccType;
  DWORD fccHandler;  // FOURCC_DIB for the uncompressed entry
  DWORD dwFlags;     // VIDCF_* of the compressor: what it can honour
  const WCHAR* szName;
  const WCHAR* szDescription;
  LONG lDefaultQuality;  // 0..10000, or -1 when the compressor does not tell
  LONG lDefaultKey;      // its default key-frame rate, 0 when it has none
};

// The chooser's answer. On entry it holds the record's earlier choice when
// it had one, else the uncompressed entry with -1 for quality and key rate;
// the chooser sets the handler of the chosen entry and the settings.
struct CompressorChoice {
  DWORD fccHandler;
  LONG lQ;         // 0..10000, or -1 for the compressor's default
  LONG lKey;       // a key frame every lKey frames, 0 for none but the first, -1 for the default
  LONG lDataRate;  // kilobytes per second, 0 for no limit
};

// Picks a compressor in place of the compressor dialog: title and flags
// (ICMF_CHOOSE_*) as the caller gave them, the input format (may be null),
// the entries in the order they would be listed. Returns nonzero with
// *choice filled, 0 to cancel.
using CompressorChooser = int (*)(HWND owner, const char* title, UINT flags, const BITMAPINFOHEADER* input,
                                  const CompressorEntry* entries, int count, CompressorChoice* choice, void* context);

// Installs the chooser with the context it is called with; null removes it,
// and the compressor dialog then counts as cancelled.
void HostSetCompressorChooser(CompressorChooser chooser, void* context);

// Chooses the video stream that media files opened from now on play (file
// sources, splitters and the media detector): stream `streamIndex` of the
// file as FFmpeg numbers its streams, or with -1 the first video stream,
// the default. A file whose stream of that index is no video shows no
// video stream at all.
void HostSetFileVideoStream(int streamIndex);

struct IUnknown;

// Shows property pages in place of the system's property frame: the caption,
// the objects whose properties they are and the page ids, as
// OleCreatePropertyFrame got them. Returns when the user has closed the
// pages; its result is what OleCreatePropertyFrame returns.
using PropertyFramePresenter = HRESULT (*)(HWND owner, const WCHAR* caption, ULONG objectCount, IUnknown** objects,
                                           ULONG pageCount, const CLSID* pages, void* context);

// Installs the presenter with the context it is called with; null removes
// it, and the property frame then returns at once.
void HostSetPropertyFramePresenter(PropertyFramePresenter presenter, void* context);

// Virtual cameras: live sources of the moving test pattern, listed in the
// video input device category after the system's own devices, in the order
// of registration, and then those of TOBRIX_VIRTUAL_CAMERAS.
enum VirtualCameraFormat {
  VIRTUAL_CAMERA_RGB24,
  VIRTUAL_CAMERA_YUY2,
  VIRTUAL_CAMERA_MJPG,
  VIRTUAL_CAMERA_DV,  // 720x480 at 29.97 (NTSC) and 720x576 at 25 (PAL)
};

// One size and rate a virtual camera offers; the rate may be lowered
// through its stream configuration, down to one frame a second.
struct VirtualCameraMode {
  LONG width;
  LONG height;
  REFERENCE_TIME timePerFrame;
};

// Registers a camera with the modes it offers, the first one its default.
// No modes: 640x480, 320x240 and 1280x720 at 30 frames a second, or both DV
// systems. Widths are even; DV takes its two systems only. 1 when added, 0
// for a null or empty name or a mode the format cannot have.
int HostAddVirtualCamera(const char* name, VirtualCameraFormat format, const VirtualCameraMode* modes, int count);

// The same for a camera that misses every skipEvery-th frame (2 or more), as
// a camera under load does: frames 0, 1, ... keep their times, and the
// missed ones never come. In TOBRIX_VIRTUAL_CAMERAS the field skip=N.
int HostAddSkippingVirtualCamera(const char* name, VirtualCameraFormat format, const VirtualCameraMode* modes,
                                 int count, int skipEvery);

// Removes every camera that HostAddVirtualCamera registered.
void HostRemoveVirtualCameras();

// Unplugs the registered cameras of that name: they leave the device list,
// and a filter streaming from one stops at its next frame as an unplugged
// device does (EC_DEVICE_LOST, then the end of its stream). 1 when a camera
// was unplugged, 0 when none has the name.
int HostUnplugVirtualCamera(const char* name);

// One format a video input device offers: its FOURCC as V4L2 names it
// ('YUYV', 'MJPG'; a virtual camera's RGB24 is 'RGB3', its DV 'dvsd'), a
// size, and the range of its frame intervals in seconds, the shortest
// first.
struct VideoInputFormat {
  DWORD fourcc;
  LONG width;
  LONG height;
  DWORD minNumerator, minDenominator;
  DWORD maxNumerator, maxDenominator;
};

// Device number `index` of the video input device category: writes its
// V4L2 node ("/dev/video0"; empty for a virtual camera) into `node` (cut to
// nodeSize - 1 bytes) and up to `capacity` of its formats into `formats`.
// Returns the number of formats it offers, which may pass `capacity`; -1
// when there is no such device.
int HostDescribeVideoInputDevice(int index, char* node, int nodeSize, VideoInputFormat* formats, int capacity);
