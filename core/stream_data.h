// The state of one stream: counters, flags, its frame buffer and, for an
// AVI-file stream, the open file, stream and frame reader.
#pragma once

#include <tobrix.h>

#include <cstdint>

class FrameBuffer;

struct StreamData {
  int64_t lastTimeStamp = 0;
  int64_t frameCounter = 0;
  int64_t duration = -1;
  int stopped = 1;
  uint8_t inUse = 0;
  uint8_t live = 1;
  FrameBuffer* pFrameBuffer = nullptr;
  PAVIFILE pAviFile = nullptr;
  PAVISTREAM pAviStream = nullptr;
  PGETFRAME pGetFrame = nullptr;
  FrameData aviFrame = {};
};
