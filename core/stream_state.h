// Why a playing stream stops delivering: its end, a lost device, a failure.
// The end of a graph stream comes with its last frame (DeliverFrame); a lost
// device or a failure is an event on the graph's queue, posted before that
// end, and handed to its stream whenever the state is asked for.
#pragma once

#include "core/stream_data.h"

// The stream has ended as `state` tells (STREAM_STATE_ENDED, _DEVICE_LOST or
// _FAILED): its buffer's waits end. A lost device or a failure replaces an
// end already noted, never the other way round.
void EndStream(StreamData& stream, int state, HRESULT result);

// The stream plays anew: its end is forgotten; with `keepLoss`, a lost
// device is not (a reposition does not bring a device back).
void ForgetStreamEnd(StreamData& stream, bool keepLoss);

// Hands every event on the graph's queue to the stream it names. Called
// under SerialStreamControl, so that no chain changes meanwhile.
void CollectGraphEvents();
