// What a video source sets on each sample of one whole frame.
#pragma once

#include <platform/dshow.h>

// The data length, the stream times from `start` for `duration`, the frame's
// number as media time, and a sync point (every frame is whole).
inline void StampFrame(IMediaSample* sample, LONG length, REFERENCE_TIME start, REFERENCE_TIME duration,
                       LONGLONG frame) {
  sample->SetActualDataLength(length);
  REFERENCE_TIME stop = start + duration;
  sample->SetTime(&start, &stop);
  LONGLONG mediaStop = frame + 1;
  sample->SetMediaTime(&frame, &mediaStop);
  sample->SetSyncPoint(TRUE);
}
