// Positions, time format and rate of the whole graph, through its one
// media seeking interface.
#include "graph/video_graph.h"

#include <tobrix/dbg.h>

namespace {

// One seeking flag with its log line, which must hold exactly one %s for the answer.
struct Capability {
  DWORD flag;
  const char* line;
};

constexpr Capability kReportedCapabilities[] = {
    {AM_SEEKING_CanSeekBackwards, "Can seek backwards? %s\n"},
    {AM_SEEKING_CanSeekForwards, "Can seek forwards? %s\n"},
    {AM_SEEKING_CanSeekAbsolute, "Can seek absolute? %s\n"},
    {AM_SEEKING_CanGetCurrentPos, "Can get current position? %s\n"},
    {AM_SEEKING_CanGetDuration, "Can get duration? %s\n"},
};

}  // namespace

void VideoGraph::DumpSeekingCaps() {
  if (!pMediaSeeking) {
    dbg("Can't dump seeking caps -- we don't have an IMediaSeeking interface\n");
    return;
  }
  for (const Capability& capability : kReportedCapabilities) {
    // CheckCapabilities writes the flags it found back into its argument, so each question gets
    // its own copy and the constant table stays untouched.
    DWORD word = capability.flag;
    dbg(capability.line, pMediaSeeking->CheckCapabilities(&word) == S_OK ? "Yes" : "No");
  }
}

// The position is in the graph's current time format. Each failure with a valid pointer leaves -1
// there, so a caller never reads a stale value.
int VideoGraph::GetCurrentPosition(__int64* position) {
  if (!position) return 0;
  if (!pMediaSeeking) {
    *position = -1;
    return 0;
  }
  DWORD word = AM_SEEKING_CanGetCurrentPos;
  // Compared with S_OK and not tested with FAILED, because S_FALSE is a success code that means
  // not all the flags asked for are present.
  if (pMediaSeeking->CheckCapabilities(&word) != S_OK) {
    dbg("unable to get position (capability not present)\n");
    *position = -1;
    return 0;
  }
  HRESULT hr = pMediaSeeking->GetCurrentPosition(position);
  if (FAILED(hr)) {
    dbg("Failed to get current position (%#x)\n", hr);
    *position = -1;
    return 0;
  }
  return 1;
}

// pMediaSeeking is set by AddFileStream, so this and the other seeking calls return 0 until a file
// stream has been added.
int VideoGraph::SetTimeFormat(const GUID* format) {
  if (!pMediaSeeking) return 0;
  HRESULT hr = pMediaSeeking->SetTimeFormat(format);
  if (FAILED(hr)) {
    dbg("Failed to set time format (%#x)\n", hr);
    return 0;
  }
  return 1;
}

// A rate of 1.0 is normal speed; the change applies to all chains, since they share the graph.
int VideoGraph::SetRate(double rate) {
  if (!pMediaSeeking) return 0;
  HRESULT hr = pMediaSeeking->SetRate(rate);
  if (FAILED(hr)) {
    dbg("Failed to set playback rate (%#x)\n", hr);
    return 0;
  }
  return 1;
}

int VideoGraph::SetPosition(const __int64* position) {
  if (!pMediaSeeking || !position) return 0;
  LONGLONG current = 0, stop = 0;
  HRESULT hr = pMediaSeeking->GetPositions(&current, &stop);
  if (FAILED(hr)) {
    dbg("Failed to get stop position for SetPosition (%#x)\n", hr);
    return 0;
  }
  // The stop position is set again to what it was.
  LONGLONG target = *position;
  // Both values are absolute and in the current time format. With a target of 100 and a stop
  // position of 250, playback goes on from 100 and still ends at 250. The target is a local copy
  // because SetPositions takes a pointer it may write through, while the caller's value is const.
  hr = pMediaSeeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning);
  if (FAILED(hr)) {
    dbg("Failed to set position (%#x)\n", hr);
    return 0;
  }
  return 1;
}
