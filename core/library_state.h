// The library's global state: one set per process.
#pragma once

#include "core/stream_data.h"

#include <platform/win32.h>

class VideoGraph;

constexpr int kStreamCount = 32;

extern int g_bStarted;
extern HINSTANCE g_hInstance;
extern HWND g_hWndOwner;
extern VideoGraph* g_pGraph;
extern CRITICAL_SECTION g_csStreams;
extern StreamData g_streams[kStreamCount];

// Releases the AVI file input of one stream (frame reader, stream, file and
// the frame's format block).
void CloseAviInput(int iSource);

inline bool IsStreamIndex(int iSource) {
  return iSource >= 0 && iSource < kStreamCount;
}
