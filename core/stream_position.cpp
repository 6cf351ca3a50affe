// Position and rate of all streams together: the graph's one position for
// the graph streams, the counters of the AVI-file streams.
#include "core/avi_file_input.h"
#include "core/library_state.h"
#include "core/stream_control.h"
#include "core/stream_frame_buffer.h"
#include "graph/video_graph.h"

#include <tobrix/dbg.h>

TOBRIX_API int AviGetPosition(__int64* position, GUID const* timeFormat) {
  if (!position || !g_pGraph) return 0;
  if (timeFormat && !g_pGraph->SetTimeFormat(timeFormat)) return 0;
  return g_pGraph->GetCurrentPosition(position);
}

TOBRIX_API int AviSetPosition(__int64* position, GUID const* timeFormat) {
  if (!position || !g_pGraph) return 0;
  auto serial = SerialStreamControl();
  bool graphStreamInUse = false;
  for (StreamData& stream : g_streams) {
    if (stream.inUse && !MoveAviFileStream(stream, *position)) graphStreamInUse = true;
  }
  if (!graphStreamInUse) return 1;
  if (timeFormat && !g_pGraph->SetTimeFormat(timeFormat)) return 0;
  if (!g_pGraph->Pause()) return 0;
  // Emptying the buffers ends a producer's wait for the host to take its
  // last frame: the frame it holds passes unstored, numbered before the
  // seek, and the seek's flush need not wait for the host.
  for (StreamData& stream : g_streams) {
    if (FrameBufferUse buffer(stream); buffer) buffer->Reset();
  }
  EnterCriticalSection(&g_csStreams);
  if (!g_pGraph->SetPosition(position)) {
    dbg("Failed to set position\n");
    LeaveCriticalSection(&g_csStreams);
    return 0;
  }
  // Frames the graph delivers from the new position wait for the lock and
  // are numbered from here.
  for (StreamData& stream : g_streams) {
    if (!MoveAviFileStream(stream, *position)) FrameCounter(stream).store(*position);
  }
  LeaveCriticalSection(&g_csStreams);
  return g_pGraph->Run();
}

TOBRIX_API int AviSetRate(double rate) {
  return g_pGraph ? g_pGraph->SetRate(rate) : 0;
}
