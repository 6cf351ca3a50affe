/*
 * Builds one stream's run of filters in a graph: a source, whatever decoders connecting inserts,
 * the Video Breakout filter and a null renderer as the sink. A Set...Source call comes first and
 * clears the former chain, Complete then adds and connects the rest, and SetBreakoutFunction needs
 * the breakout filter that Complete made. A step that fails midway may leave its filters in the
 * members, where the next RemoveFrom finds them. The file length comes from a separate detector,
 * not from the graph.
 */
#include "graph/stream_chain.h"

#include "graph/file_detector.h"
#include "graphutil/pin_utils.h"
#include "graphutil/video_input_devices.h"

#include <tobrix/video_breakout.h>
#include <tobrix/dbg.h>

#include <platform/network_url.h>
#include <platform/text_conversion.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr DWORD kClassContext = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;

// The loop runs to length inclusive, so the terminating zero is copied too: a path of 2 characters
// takes 3. The caller owns the array, which Release frees with delete[].
WCHAR* CopyPath(const WCHAR* path) {
  if (!path) return nullptr;
  size_t length = 0;
  while (path[length]) ++length;
  WCHAR* copy = new WCHAR[length + 1];
  for (size_t i = 0; i <= length; ++i) copy[i] = path[i];
  return copy;
}

}  // namespace

// Drops the chain's own references and the path copy but takes nothing out of the graph;
// RemoveFrom does that first.
void StreamChain::Release() {
  delete[] pwszSourceFile;
  pwszSourceFile = nullptr;
  pSrcFilter.reset();
  pVboFilter.reset();
  pNullRenderer.reset();
  pDvDecoder.reset();
}

void StreamChain::RemoveFrom(IGraphBuilder* graph) {
  if (!pSrcFilter && !pVboFilter && !pNullRenderer) return;
  // The decoders that intelligent connect inserted stand between the source
  // and the Video Breakout filter; the chain holds no reference to them.
  std::vector<ComPtr<IBaseFilter>> filters;
  if (pSrcFilter) {
    filters.push_back(pSrcFilter);
    ComPtr<IBaseFilter> next;
    IBaseFilter* current = pSrcFilter.get();
    // Walks downstream from the source until the breakout filter or the end of the connections;
    // the limit of 16 ends the walk even if the filters form a loop.
    while (current != pVboFilter.get() && filters.size() < 16 && GetNextFilter(current, next.put()) && next) {
      if (next.get() == pVboFilter.get()) break;
      filters.push_back(next);
      current = next.get();
    }
  }
  if (pVboFilter) filters.push_back(pVboFilter);
  if (pNullRenderer) filters.push_back(pNullRenderer);
  // Removal waits until the whole list is gathered, because removing a filter breaks the
  // connections that the walk follows.
  for (const ComPtr<IBaseFilter>& filter : filters) graph->RemoveFilter(filter.get());
  Release();
}

int StreamChain::SetDeviceSource(int source, IGraphBuilder* graph) {
  if (!graph) return 0;
  RemoveFrom(graph);
  iSource = source;
  HRESULT hr = GetVideoInputDevice(iSource, pSrcFilter.put());
  if (FAILED(hr)) {
    pSrcFilter.reset();
    dbg("Failed to get source filter %d (%#x)\n", iSource, hr);
    return 0;
  }
  hr = graph->AddFilter(pSrcFilter.get(), u"Video Source");
  if (FAILED(hr)) {
    dbg("Failed to add source filter to graph (%#x)\n", hr);
    return 0;
  }
  return 1;
}

int StreamChain::SetFileSource(int source, const WCHAR* path, IGraphBuilder* graph) {
  if (source < 0 || source > 31 || !graph) return 0;
  RemoveFrom(graph);
  iSource = source;
  // Copied after RemoveFrom, whose Release would delete it. GetFileLength later opens the file by
  // this copy.
  pwszSourceFile = CopyPath(path);
  dbg("Creating stream from file source %d (%S)\n", iSource, path);
  HRESULT hr = graph->AddSourceFilter(path, path, pSrcFilter.put());
  if (FAILED(hr)) {
    dbg("Failed to add source for file [%S] (%#x)\n", path, hr);
    // The chain holds nothing in the graph, so the next set-up would find
    // nothing to remove: the path copy goes now.
    Release();
    return 0;
  }
  return 1;
}

int StreamChain::SetNetworkSource(int source, const WCHAR* url, IGraphBuilder* graph) {
  if (source < 0 || source > 31 || !graph || !url) return 0;
  RemoveFrom(graph);
  iSource = source;
  // The log lines use this redacted text, never url itself, so that credentials in the address
  // stay out of the log.
  const std::string shown = RedactUrlCredentials(WidePathToUtf8(url));
  dbg("Creating stream from network source %d (%s)\n", iSource, shown.c_str());
  HRESULT hr = graph->AddSourceFilter(url, u"Network Source", pSrcFilter.put());
  if (FAILED(hr)) {
    pSrcFilter.reset();
    dbg("Failed to add source for network stream [%s] (%#x)\n", shown.c_str(), hr);
    return 0;
  }
  return 1;
}

// The source is connected to the breakout filter before the sink exists, so the filter behind the
// source can be examined once connecting has inserted any decoders.
int StreamChain::Complete(IGraphBuilder* graph) {
  if (!graph || !pSrcFilter) return 0;
  HRESULT hr = CoCreateInstance(CLSID_VideoBreakout, nullptr, kClassContext, IID_IBaseFilter, pVboFilter.put_void());
  if (FAILED(hr)) {
    pVboFilter.reset();
    dbg("Failed to create vbo filter (%#x)\n", hr);
    return 0;
  }
  if (!AddAndConnectFilter(graph, pSrcFilter.get(), pVboFilter.get(), u"Video Breakout")) {
    dbg("Failed to connect source filter to video breakout filter in stream %d\n", iSource);
    return 0;
  }
  // Only the filter straight behind the source is looked at: a DV decoder
  // there means the stream's format is the decoder's display resolution.
  ComPtr<IBaseFilter> next;
  if (GetNextFilter(pSrcFilter.get(), next.put()) && next && next.get() != pVboFilter.get()) {
    FILTER_INFO info = {};
    if (SUCCEEDED(next->QueryFilterInfo(&info))) {
      // QueryFilterInfo hands out a counted reference to the graph, which the caller has to
      // release; infoGraph holds it for that.
      const ComPtr<IFilterGraph> infoGraph(info.pGraph);
      dbg("first intermediate filter: %S\n", info.achName);
      if (std::u16string_view(info.achName) == u"DV Video Decoder") pDvDecoder = std::move(next);
    }
  }
  hr = CoCreateInstance(CLSID_NullRenderer, nullptr, kClassContext, IID_IBaseFilter, pNullRenderer.put_void());
  if (FAILED(hr)) {
    pNullRenderer.reset();
    dbg("failed to create null renderer (%#x)\n", hr);
    return 0;
  }
  if (!AddAndConnectFilter(graph, pVboFilter.get(), pNullRenderer.get(), u"Empty Sink")) {
    dbg("Failed to connect video breakout filter to null renderer\n");
    return 0;
  }
  return 1;
}

// Registers the callback together with iSource, so one function can serve several chains and tell
// them apart. Returns 0 before Complete has made the filter.
int StreamChain::SetBreakoutFunction(BreakoutFunction callback, int userValue) {
  if (!pVboFilter) return 0;
  ComPtr<IVideoBreakout> breakout;
  HRESULT hr = pVboFilter->QueryInterface(IID_IVideoBreakout, breakout.put_void());
  if (FAILED(hr)) {
    breakout.reset();
    dbg("Failed to retrieve pointer to vidbo interface (%#x)\n", hr);
    return 0;
  }
  hr = breakout->SetBreakoutFunction(callback, iSource, userValue);
  if (FAILED(hr)) {
    dbg("Failed to set breakout function in vidbo filter (%#x)\n", hr);
    return 0;
  }
  return 1;
}

int StreamChain::GetFileLength(__int64* frames) {
  if (!frames) return 0;
  *frames = 0;
  // Only SetFileSource stores a path, so a device or network chain has length 0 and returns 0.
  if (!pwszSourceFile) return 0;
  ComPtr<IMediaDet> detector = OpenFileDetector(pwszSourceFile, "Failed to attach media det to source file (%#x)\n");
  if (!detector) return 0;
  double seconds = 0;
  if (HRESULT hr = detector->get_StreamLength(&seconds); FAILED(hr)) {
    dbg("Failed to get stream length (%#x)\n", hr);
    return 0;
  }
  double rate = 0;
  if (HRESULT hr = detector->get_FrameRate(&rate); FAILED(hr)) {
    dbg("Failed to get stream fps (%#x)\n", hr);
    return 0;
  }
  // A detector's figures come from the file: a product that no 64-bit
  // count can hold, or a negative one, is no length.
  const double product = seconds * rate;
  // The bound lies just under 2^63, about 9.22e18, so llround cannot overflow. The finite test
  // comes first because a NaN would pass both comparisons.
  if (!std::isfinite(product) || product < 0 || product >= 9.2e18) return 0;
  // Rounded, not cut: 40 frames at 30 a second give 39.999... here.
  *frames = std::llround(product);
  return 1;
}
