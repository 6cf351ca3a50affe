// The library's one graph manager: the filter graph, the capture graph
// builder bound to it, its media control and seeking, and 32 stream chains.
#pragma once

#include "graph/stream_chain.h"

class VideoGraph {
 public:
  VideoGraph() = default;
  VideoGraph(const VideoGraph&) = delete;
  VideoGraph& operator=(const VideoGraph&) = delete;
  virtual ~VideoGraph();

  int Create();
  void Release();
  int Reset();
  int Run();
  int Stop();
  int Pause();
  int DumpFilters();

  // Seeking, position and rate of the whole graph through pMediaSeeking.
  void DumpSeekingCaps();
  int GetCurrentPosition(__int64* position);
  int SetTimeFormat(const GUID* format);
  int SetRate(double rate);
  int SetPosition(const __int64* position);

  ComPtr<IGraphBuilder> pGraph;
  ComPtr<ICaptureGraphBuilder> pCapBuilder;
  ComPtr<IMediaControl> pMediaControl;
  ComPtr<IMediaSeeking> pMediaSeeking;
  StreamChain chains[32];
};
