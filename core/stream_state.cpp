/*
 * Keeps, for each stream, a note of how its playing ended, and answers the host's question about
 * it. Ends come in through EndStream, called directly or for the loss and error events that
 * CollectGraphEvents takes off the graph's queue. GetStreamState empties that queue first, so its
 * answer includes what was still waiting there. The note is changed by compare-and-exchange where
 * a later end must not overwrite a weightier one.
 */
#include "core/stream_state.h"

#include "core/avi_file_input.h"
#include "core/library_state.h"
#include "core/stream_control.h"
#include "core/stream_frame_buffer.h"
#include "graph/video_graph.h"

#include <tobrix/dbg.h>

void EndStream(StreamData& stream, int state, HRESULT result) {
  StreamEnd current = stream.end.load();
  const StreamEnd next{state, result};
  // An end is told once; a loss or failure that comes after it says why.
  while (current.state == 0 || (current.state == STREAM_STATE_ENDED && state != STREAM_STATE_ENDED)) {
    // A failed exchange reloads `current`, so the loop judges anew: ENDED gives way to FAILED, but
    // a FAILED already there stays.
    if (stream.end.compare_exchange_weak(current, next)) break;
  }
  if (FrameBufferUse buffer(stream); buffer) buffer->EndOfStream();
}

void ForgetStreamEnd(StreamData& stream, bool keepLoss) {
  StreamEnd current = stream.end.load();
  if (keepLoss && current.state == STREAM_STATE_DEVICE_LOST) return;
  stream.end.store(StreamEnd{});
}

namespace {

// A network stream connects again by itself, so its loss is no end: it is
// told while it lasts, and a host waiting for a frame waits on for the
// stream's return.
void TellNetworkState(int iSource, bool available) {
  StreamData& stream = g_streams[iSource];
  StreamEnd current = stream.end.load();
  if (available) {
    dbg("stream %d is connected again\n", iSource);
    // Tried once only: an end stored by another thread since the load stays.
    if (current.state == STREAM_STATE_DEVICE_LOST) stream.end.compare_exchange_strong(current, StreamEnd{});
    return;
  }
  dbg("stream %d lost its connection; it connects again by itself\n", iSource);
  const StreamEnd lost{STREAM_STATE_DEVICE_LOST, HRESULT_DEVICE_NOT_CONNECTED};
  while (current.state == 0 || current.state == STREAM_STATE_ENDED)
    if (stream.end.compare_exchange_weak(current, lost)) break;
}

}  // namespace

void CollectGraphEvents() {
  if (!g_pGraph) return;
  StreamEvent event;
  while (g_pGraph->TakeStreamEvent(&event)) {
    if (!IsStreamIndex(event.iSource)) continue;
    StreamData& stream = g_streams[event.iSource];
    // Tested first, because EndStream would end the buffer's waits.
    if (event.code == EC_DEVICE_LOST && stream.network) {
      TellNetworkState(event.iSource, event.available);
    } else if (event.code == EC_DEVICE_LOST) {
      dbg("stream %d lost its device\n", event.iSource);
      EndStream(stream, STREAM_STATE_DEVICE_LOST, HRESULT_DEVICE_NOT_CONNECTED);
    } else if (event.code == EC_ERRORABORT) {
      dbg("stream %d stopped on an error (%#x)\n", event.iSource, event.result);
      EndStream(stream, STREAM_STATE_FAILED, event.result);
    }
  }
}

TOBRIX_API int GetStreamState(int iSource, int* state, HRESULT* result) {
  if (!IsStreamIndex(iSource) || !state || !result) return 0;
  StreamData& stream = g_streams[iSource];
  {
    auto serial = SerialStreamControl();
    CollectGraphEvents();
  }
  *result = S_OK;
  // Comes before the noted end, so a stopped stream reports STOPPED with S_OK even after a
  // failure.
  if (Stopped(stream).load() != 0) {
    *state = STREAM_STATE_STOPPED;
    return 1;
  }
  // The end follows from the counter alone: with a duration of 100, 99 is playing and 100 ended.
  if (IsAviFileStream(stream)) {
    *state = FrameCounter(stream).load() >= stream.duration ? STREAM_STATE_ENDED : STREAM_STATE_PLAYING;
    return 1;
  }
  const StreamEnd end = stream.end.load();
  *state = end.state != 0 ? end.state : STREAM_STATE_PLAYING;
  *result = end.result;
  return 1;
}
