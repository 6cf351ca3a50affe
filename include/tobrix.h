// TOBRIX: uncompressed video frames from up to 32 numbered streams, and AVI
// recording into up to 32 files.
#pragma once

#include <platform/dshow.h>
#include <platform/vfw.h>

#include <cstddef>
#include <cstdint>

#if defined(TOBRIX_BUILDING_LIBRARY)
#define TOBRIX_API __attribute__((visibility("default")))
#else
#define TOBRIX_API
#endif

// One video frame as the Video Breakout filter delivers it and as the
// library hands it out.
struct FrameData {
  uint8_t* pImage;
  VIDEOINFOHEADER* pFormat;
  int32_t iSource;
  int32_t userValue;
  int64_t timeStamp;
  int64_t frameNumber;
};
static_assert(alignof(FrameData) == 8);
static_assert(sizeof(FrameData) == (sizeof(void*) == 8 ? 40 : 32));
static_assert(offsetof(FrameData, pFormat) == sizeof(void*));
static_assert(offsetof(FrameData, iSource) == 2 * sizeof(void*));
static_assert(offsetof(FrameData, userValue) == 2 * sizeof(void*) + 4);
static_assert(offsetof(FrameData, timeStamp) == 2 * sizeof(void*) + 8);
static_assert(offsetof(FrameData, frameNumber) == 2 * sizeof(void*) + 16);

// Called once per frame on a streaming thread of the filter graph.
typedef void (*BreakoutFunction)(FrameData* frame);

// Lifecycle.
TOBRIX_API int InitTOBRIX(HINSTANCE hInstance, HWND hWndOwner);
TOBRIX_API void CloseTOBRIX();
TOBRIX_API unsigned int GetTOBRIXVersion();

// Frames. GetImage returns the newest frame of a stream, or null; with wait
// nonzero it blocks until a frame arrives (graph streams). The record belongs
// to the library and stays valid until the next GetImage on that stream.
TOBRIX_API FrameData* GetImage(int iSource, int wait);
// The number the stream's next frame gets, or -1 for an index outside 0..31.
TOBRIX_API int64_t GetFrame(int iSource);

// Video input devices, numbered by their position in the platform's device
// list (V4L2 devices, then virtual cameras), counted afresh on every call;
// they need no InitTOBRIX. GetSourceFilterName copies device index's name
// into `length` bytes (cut to length - 1, zero-filled to the end): 1 on
// success, 0 when there is no such device.
TOBRIX_API int GetSourceFilterName(int index, char* name, int length);
// Fills `count` slots of `size` bytes, back to back, with the names of
// devices 0, 1, ... (each cut and zero-filled as above); returns how many
// slots were written. Slots past the last device are left alone.
TOBRIX_API int GetSourceFilterNames(char* names, int count, int size);
// Writes the numbered device list (at most 32 devices) through dbg.
TOBRIX_API void DumpSourceFilters();

// Diagnostics: a four-character code as four characters, and a one-line
// summary of a bitmap header, both through dbg.
TOBRIX_API void DumpFCC(unsigned long fcc);
TOBRIX_API void DumpBIH(BITMAPINFOHEADER* header);

// Time conversions between frames per second and frame durations in 100-ns
// units.
TOBRIX_API int64_t FPS2RefTime(float fps);
TOBRIX_API double RefTime2FPS(int64_t t);

// Bitmap headers for uncompressed frames. UpdateBMIHeader keeps a value
// given as -1 (0xFFFFFFFF for the compression).
TOBRIX_API void SetupBMIHeader(BITMAPINFOHEADER* header, int width, int height, int bitsPerPixel,
                               unsigned long compression);
TOBRIX_API void UpdateBMIHeader(BITMAPINFOHEADER* header, int width, int height, int bitsPerPixel,
                                unsigned long compression);
