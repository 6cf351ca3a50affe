/*
 * Builds, runs and tears down the one filter graph and the capture builder bound to it. Create
 * must come first, then the chains are filled and Run starts them. Run also fetches the media
 * control, which Stop and Pause merely use if it is there. Release drops the chains and all graph
 * interfaces, and Reset follows it with a new, empty graph whose streams have to be added again.
 */
#include "graph/video_graph.h"

#include <tobrix/dbg.h>

#include <cstdint>

namespace {

// The dumps print interface pointers through a 32-bit conversion.
unsigned PointerBits(const void* p) {
  // On a 64-bit build only the low half survives: 0x00007FF612345678 is logged as 0x12345678. That
  // is enough to match log lines with each other, not to find an object. The step through
  // uintptr_t is needed because reinterpret_cast does not convert a pointer to a narrower integer.
  return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}

}  // namespace

// A half-built graph (the builder created, the graph not) holds references
// too, so everything is released whatever was built.
VideoGraph::~VideoGraph() {
  if (pGraph || pCapBuilder) Release();
  // This also runs when Release has just been through the chains, so StreamChain::Release has to
  // bear a second call.
  for (int i = 31; i >= 0; --i) chains[i].Release();
}

int VideoGraph::Create() {
  if (pGraph || pCapBuilder) return 1;
  HRESULT hr = CoCreateInstance(CLSID_CaptureGraphBuilder, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                                IID_ICaptureGraphBuilder, pCapBuilder.put_void());
  if (FAILED(hr)) {
    dbg("Failed to create cap graph builder (%#x)\n", hr);
    return 0;
  }
  hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER, IID_IGraphBuilder,
                        pGraph.put_void());
  if (FAILED(hr)) {
    dbg("Failed to create filter graph (%#x)\n", hr);
    return 0;
  }
  // Binds the two, so that what the builder does lands in the graph that Run plays.
  hr = pCapBuilder->SetFiltergraph(pGraph.get());
  if (FAILED(hr)) {
    dbg("Failed to set filter graph (%#x)\n", hr);
    return 0;
  }
  return 1;
}

void VideoGraph::Release() {
  // Stopping comes first, while the media control is still held, so that filters are not released
  // under a running graph. The result is ignored: teardown goes on even if the stop fails.
  Stop();
  for (StreamChain& chain : chains) chain.Release();
  pMediaSeeking.reset();
  // Run reuses a media control that is set, so one left here would drive the old graph after a
  // Reset.
  pMediaControl.reset();
  pCapBuilder.reset();
  pGraph.reset();
}

int VideoGraph::Reset() {
  Release();
  return Create() == 1 ? 1 : 0;
}

int VideoGraph::Run() {
  if (!pGraph) {
    dbg("No graph to play\n");
    return 0;
  }
  if (!pMediaControl) {
    dbg(" getting media control...\n");
    // Adopted only on success: a failed QueryInterface is not trusted to
    // have cleared its out-pointer.
    IMediaControl* control = nullptr;
    HRESULT hr = pGraph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    if (FAILED(hr)) {
      dbg("Failed to get control interface from graph (%#x)\n", hr);
      return 0;
    }
    pMediaControl = ComPtr<IMediaControl>(control);
  }
  HRESULT hr = pMediaControl->Run();
  // S_FALSE, which means that some filters are still on their way to running, passes as success.
  if (FAILED(hr)) {
    dbg("Failed to run graph (%#x)\n", hr);
    return 0;
  }
  dbg(" Successfully played graph\n");
  return 1;
}

int VideoGraph::Stop() {
  // Without a media control Run has not started anything, so there is nothing to stop and that
  // counts as success. Pause returns 0 in the same state.
  if (!pGraph || !pMediaControl) return 1;
  HRESULT hr = pMediaControl->Stop();
  if (FAILED(hr)) {
    dbg("Failed to stop graph (%#x)\n", hr);
    return 0;
  }
  return 1;
}

int VideoGraph::Pause() {
  if (!pGraph || !pMediaControl) return 0;
  HRESULT hr = pMediaControl->Pause();
  if (FAILED(hr)) {
    dbg("Failed to pause graph (%#x)\n", hr);
    return 0;
  }
  return 1;
}

int VideoGraph::DumpFilters() {
  if (!pGraph) return 0;
  ComPtr<IEnumFilters> enumerator;
  if (FAILED(pGraph->EnumFilters(enumerator.put())) || !enumerator) return 0;
  ComPtr<IBaseFilter> filter;
  // Any result but S_OK ends the walk, also the one for a graph that changed meanwhile; the list
  // is then cut short and the method still returns 1.
  while (enumerator->Next(1, filter.put(), nullptr) == S_OK && filter) {
    FILTER_INFO info = {};
    if (FAILED(filter->QueryFilterInfo(&info))) info = FILTER_INFO{};  // logged with an empty name
    const ComPtr<IFilterGraph> infoGraph(info.pGraph);  // the reference QueryFilterInfo added
    dbg(" Filter: %S (%#x)  graph: %#x\n", info.achName, PointerBits(filter.get()), PointerBits(infoGraph.get()));
  }
  return 1;
}
