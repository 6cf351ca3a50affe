// Filling the graph manager's stream chains with devices and media files.
#include "graph/video_graph.h"

#include <tobrix/dbg.h>

namespace {

// The range must match the size of the chains array; methods here check it before they index.
bool IsChainIndex(int iSource) {
  return iSource >= 0 && iSource <= 31;
}

}  // namespace

int VideoGraph::AddDeviceStream(int iSource) {
  if (!IsChainIndex(iSource)) return 0;
  StreamChain& chain = chains[iSource];
  if (!chain.SetDeviceSource(iSource, pGraph.get())) return 0;
  // The source has to be set before this, since Complete connects onwards from it.
  if (!chain.Complete(pGraph.get())) {
    dbg("Failed to 'complete' stream %d\n", iSource);
    return 0;
  }
  return 1;
}

int VideoGraph::AddFileStream(int iSource, const WCHAR* path) {
  if (!IsChainIndex(iSource)) return 0;
  StreamChain& chain = chains[iSource];
  if (!chain.SetFileSource(iSource, path, pGraph.get())) {
    dbg("Failed to init stream %d\n", iSource);
    return 0;
  }
  if (!chain.Complete(pGraph.get())) {
    dbg("Failed to 'complete' stream %d\n", iSource);
    return 0;
  }
  // Queried into a local pointer, so that a failure leaves the seeking interface of an earlier
  // file stream in place.
  ComPtr<IMediaSeeking> seeking;
  HRESULT hr = pGraph->QueryInterface(IID_IMediaSeeking, seeking.put_void());
  if (FAILED(hr)) {
    seeking.reset();
    dbg("Failed to get media seeking filter (%#x)\n", hr);
    return 0;
  }
  // The interface belongs to the graph and not to this chain, so a second file stream replaces it
  // with one that controls the same graph. The result of SetTimeFormat is not passed on: if the
  // graph refuses frames, the stream still counts as added, the former time format stays, and the
  // log tells of it.
  pMediaSeeking = std::move(seeking);
  // From here on positions and durations count frames, for every stream.
  SetTimeFormat(&TIME_FORMAT_FRAME);
  return 1;
}

// pMediaSeeking is left as it is, so seeking set up by an earlier file stream stays available and
// still acts on the whole graph.
int VideoGraph::AddNetworkStream(int iSource, const WCHAR* url) {
  if (!IsChainIndex(iSource)) return 0;
  StreamChain& chain = chains[iSource];
  if (!chain.SetNetworkSource(iSource, url, pGraph.get())) {
    dbg("Failed to init stream %d\n", iSource);
    return 0;
  }
  if (!chain.Complete(pGraph.get())) {
    dbg("Failed to 'complete' stream %d\n", iSource);
    return 0;
  }
  return 1;
}

int VideoGraph::SetBreakoutFunction(int iSource, BreakoutFunction callback, int userValue) {
  if (!IsChainIndex(iSource)) return 0;
  if (!chains[iSource].SetBreakoutFunction(callback, userValue)) {
    dbg("Failed to set breakout function for source %d\n", iSource);
    return 0;
  }
  return 1;
}

void VideoGraph::RemoveStream(int iSource) {
  // An index out of range is ignored. The graph's seeking and media control stay, since other
  // chains may be using them.
  if (IsChainIndex(iSource)) chains[iSource].RemoveFrom(pGraph.get());
}

bool VideoGraph::HasStream(int iSource) const {
  // The index test comes first and guards the array access.
  return IsChainIndex(iSource) && chains[iSource].pSrcFilter;
}

int VideoGraph::GetFileLength(int iSource, __int64* frames) {
  if (!IsChainIndex(iSource) || !frames) return 0;
  return chains[iSource].GetFileLength(frames);
}
