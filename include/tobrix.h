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
