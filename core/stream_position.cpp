// Position and rate of all streams together: the graph's one position for
// the graph streams, the counters of the AVI-file streams.
#include "core/avi_file_input.h"
#include "core/frame_delivery.h"
#include "core/library_state.h"
#include "core/stream_control.h"
#include "core/stream_frame_buffer.h"
#include "core/stream_state.h"
#include "graph/video_graph.h"

#include <tobrix/dbg.h>

TOBRIX_API int AviGetPosition(__int64* position, GUID const* timeFormat) {
  if (!position || !g_pGraph) return 0;
  if (timeFormat && !g_pGraph->SetTimeFormat(timeFormat)) return 0;
  return g_pGraph->GetCurrentPosition(position);
}

namespace {

// The time formats that media seeking defines; whether a graph stream takes
// one is the graph's to say.
bool IsTimeFormat(const GUID& format) {
  for (const GUID& known :
       {TIME_FORMAT_NONE, TIME_FORMAT_FRAME, TIME_FORMAT_BYTE, TIME_FORMAT_SAMPLE, TIME_FORMAT_MEDIA_TIME})
    if (format == known) return true;
  return false;
}

}  // namespace

TOBRIX_API int AviSetPosition(__int64* position, GUID const* timeFormat) {
  if (!position || !g_pGraph) return 0;
  // Refused before any stream moves, and also when no graph stream would
  // be asked: the graph refuses such a format with the same line.
  if (timeFormat && !IsTimeFormat(*timeFormat)) {
    dbg("Failed to set time format (%#x)\n", static_cast<unsigned>(E_INVALIDARG));
    return 0;
  }
  auto serial = SerialStreamControl();
  // A record stays in use after ResetGraph took its chain away; such a
  // stream has nothing the graph could move, and would only make the seek
  // of an empty graph fail.
  bool graphStreamInUse = false;
  for (int i = 0; i < kStreamCount; ++i) {
    StreamData& stream = g_streams[i];
    // A network stream is live: it has no position, and stays as it is.
    if (stream.inUse && !stream.network && !MoveAviFileStream(stream, *position) && g_pGraph->HasStream(i))
      graphStreamInUse = true;
  }
  // A player held at the end of its file goes on from the new position.
  StreamsChanged();
  if (!graphStreamInUse) return 1;
  if (timeFormat && !g_pGraph->SetTimeFormat(timeFormat)) return 0;
  if (!g_pGraph->Pause()) return 0;
  // From here no frame takes a number until the counters are set: one that
  // was on its way when the graph paused would otherwise land in a buffer
  // just emptied, with a number from before the seek.
  EnterCriticalSection(&g_csStreams);
  BeginRepositioning();
  LeaveCriticalSection(&g_csStreams);
  // The streams play anew from the new position, all but those whose device
  // went away; no end from before the seek is told from here on.
  CollectGraphEvents();
  for (StreamData& stream : g_streams)
    if (!stream.network) ForgetStreamEnd(stream, true);
  // Emptying the buffers ends a producer's wait for the host to take its
  // last frame: the frame it holds from before the seek is dropped, and the
  // seek's flush need not wait for the host.
  for (StreamData& stream : g_streams) {
    if (stream.network) continue;
    if (FrameBufferUse buffer(stream); buffer) buffer->Reset();
  }
  const bool moved = g_pGraph->SetPosition(position);
  EnterCriticalSection(&g_csStreams);
  // Frames held back during the seek are numbered from the new counters
  // when the filter hands them again.
  if (moved) {
    for (StreamData& stream : g_streams) {
      if (!MoveAviFileStream(stream, *position) && !stream.network) FrameCounter(stream).store(*position);
    }
  }
  EndRepositioning();
  LeaveCriticalSection(&g_csStreams);
  if (!moved) {
    dbg("Failed to set position\n");
    return 0;
  }
  return g_pGraph->Run();
}

TOBRIX_API int AviSetRate(double rate) {
  return g_pGraph ? g_pGraph->SetRate(rate) : 0;
}
