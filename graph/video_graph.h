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

  IGraphBuilder* pGraph = nullptr;
  ICaptureGraphBuilder* pCapBuilder = nullptr;
  IMediaControl* pMediaControl = nullptr;
  IMediaSeeking* pMediaSeeking = nullptr;
  StreamChain chains[32];
};
