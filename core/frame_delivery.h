// The library's frame callback, bound to every graph stream's Video Breakout
// filter and called on the streaming thread with each frame.
#pragma once

#include <tobrix.h>

void DeliverFrame(FrameData* pfd);

// A reposition seeks the graph without holding g_csStreams, since the seek
// takes the graph's locks, which a stop holds while it waits for streaming
// threads that may be waiting for g_csStreams. Between these two calls, each
// made inside g_csStreams, a frame that reaches DeliverFrame takes no number:
// it goes back to the filter to be handed again (kBreakoutFrameRetry), and is
// numbered from the counters that the reposition has set by the end. So does
// a frame whose call began between them, wherever the call is when they
// end: it may be from before the seek's flush. A call that began before a
// whole reposition and reaches the counters after it drops its frame, which
// is from before the seek.
void BeginRepositioning();
void EndRepositioning();
