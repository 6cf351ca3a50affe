// The frame record and the frame callback: the binary contract between the
// library and the Video Breakout filter, which both include this header.
#pragma once

#include <cstddef>
#include <cstdint>

struct VIDEOINFOHEADER;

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
