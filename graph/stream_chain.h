// The filters of one stream inside the graph: the source, whatever decoders
// intelligent connect puts behind it, the Video Breakout filter and a null
// renderer.
#pragma once

#include <platform/com_ptr.h>
#include <platform/dshow.h>
#include <tobrix_frame.h>

struct StreamChain {
  ComPtr<IBaseFilter> pSrcFilter;
  ComPtr<IBaseFilter> pVboFilter;
  ComPtr<IBaseFilter> pNullRenderer;
  ComPtr<IBaseFilter> pDvDecoder;
  WCHAR* pwszSourceFile = nullptr;  // heap copy, new[]
  int iSource = -1;

  // Frees the path copy and releases the filters; iSource keeps its value.
  void Release();

  // Video input device number iSource becomes the chain's source, added to
  // the graph as "Video Source".
  int SetDeviceSource(int iSource, IGraphBuilder* graph);
  // The media file at `path` becomes the source, through the source filter
  // the graph builder picks for it.
  int SetFileSource(int iSource, const WCHAR* path, IGraphBuilder* graph);
  // The network stream at `url` becomes the source, a live one like a
  // device; the chain keeps no path, since the stream has no file to ask.
  int SetNetworkSource(int iSource, const WCHAR* url, IGraphBuilder* graph);
  // Connects the source to a Video Breakout filter and that to a null
  // renderer; notes a DV decoder standing straight behind the source.
  int Complete(IGraphBuilder* graph);
  int SetBreakoutFunction(BreakoutFunction callback, int userValue);
  // The frame count of the chain's file through a media detector.
  int GetFileLength(__int64* frames);
  // Takes the chain's filters out of the graph and releases them. A chain
  // that is given a new source does this first, so that no stale source
  // keeps delivering into the stream.
  void RemoveFrom(IGraphBuilder* graph);
};
