// The library's global state: one set per process.
//
// Lock order of the library and its platform, outermost first: a thread
// holding one takes only those further down the list.
//   1. the stream-control lock (SerialStreamControl, core/stream_control.h):
//      set-ups, plays, stops, repositionings and CloseTOBRIX, one at a time.
//      Held across calls into the graph and across the retirement of frame
//      buffers, which waits for the buffers' users (4) to leave.
//   2. the platform's graph and filter locks, in their own order
//      (platform/dshow/filter_graph.h, its 1 to 3)
//   3. a pin's stream lock (the platform's 4): a streaming thread holds it
//      while the Video Breakout filter calls DeliverFrame
//   4. a use of a stream's frame buffer (FrameBufferUse,
//      core/stream_frame_buffer.h): not a lock, but a retirement waits for
//      every use to end, so a thread with a use never takes lock 1, and a
//      wait inside the buffer ends when the retirement closes it
//   5. g_csStreams: the frame counters, the last time stamps and the
//      repositioning flag; a reposition holds it only while it sets them,
//      never across a call into the graph
//   6. a stream's aviInputLock (core/stream_data.h): only that stream's
//      AVIFile calls are made under it
//   7. a frame buffer's slot mutex, then its wait lock (frames/frame_buffer.h)
// The platform's pool, renderer and event queue locks (its 5 and 6), the
// stop threads' count and the dbg output's lock take no other lock.
#pragma once

#include "core/stream_data.h"

#include <platform/win32.h>

class VideoGraph;

constexpr int kStreamCount = 32;

extern int g_bStarted;
extern HINSTANCE g_hInstance;
extern HWND g_hWndOwner;
extern VideoGraph* g_pGraph;
extern CRITICAL_SECTION g_csStreams;  // lock 5 of the order above
extern StreamData g_streams[kStreamCount];

// Releases the AVI file input of one stream (frame reader, stream, file and
// the frame's format block).
void CloseAviInput(int iSource);

inline bool IsStreamIndex(int iSource) {
  return iSource >= 0 && iSource < kStreamCount;
}
