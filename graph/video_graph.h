// The library's one graph manager: the filter graph, the capture graph
// builder bound to it, its media control and seeking, and 32 stream chains.
#pragma once

#include "graph/stream_chain.h"

// What the graph said of one stream: a lost device (EC_DEVICE_LOST), or
// one that is available again (EC_DEVICE_LOST with `available`), a stream
// that stopped on an error (EC_ERRORABORT, with its HRESULT), or any other
// event, which names no stream.
struct StreamEvent {
  int iSource = -1;  // -1: the event is of no chain
  long code = 0;
  HRESULT result = S_OK;
  bool available = false;
};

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

  // Stream chains: chain iSource is filled with device number iSource or
  // with a media file, completed and bound to the frame callback.
  int AddDeviceStream(int iSource);
  int AddFileStream(int iSource, const WCHAR* path);
  // A network stream: live, so the graph's seeking is not set up for it.
  int AddNetworkStream(int iSource, const WCHAR* url);
  int SetBreakoutFunction(int iSource, BreakoutFunction callback, int userValue);
  int GetFileLength(int iSource, __int64* frames);
  // Takes chain iSource out of the graph, for a stream that is fed from
  // elsewhere from now on.
  void RemoveStream(int iSource);
  // Whether chain iSource has a source in the graph (not after a reset).
  bool HasStream(int iSource) const;
  // Takes the oldest event off the graph's queue, without waiting, and tells
  // whose chain's filter posted it; false when there is none.
  bool TakeStreamEvent(StreamEvent* event);

  // The picture format of a chain's source: the DV decoder's display
  // resolution, or the source's video output type.
  int GetStreamFormat(int iSource, VIDEOINFOHEADER* format);
  int SetStreamFormat(int iSource, const VIDEOINFOHEADER* format);

  // The property pages of a chain's source filter and of its video output
  // pin, shown through the property frame; they block until it is closed.
  int ShowSourceDialog(int iSource);
  int ShowStreamDialog(int iSource);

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
