// TOBRIX: uncompressed video frames from up to 32 numbered streams, and AVI
// recording into up to 32 files.
#pragma once

#include <platform/dshow.h>
#include <platform/vfw.h>
#include <tobrix_frame.h>

#include <cstddef>
#include <cstdint>

#if defined(TOBRIX_BUILDING_LIBRARY)
#define TOBRIX_API __attribute__((visibility("default")))
#else
#define TOBRIX_API
#endif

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
