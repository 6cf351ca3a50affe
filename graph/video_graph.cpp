#include "graph/video_graph.h"

#include <tobrix/dbg.h>

#include <cstdint>

namespace {

// The dumps print interface pointers through a 32-bit conversion.
unsigned PointerBits(const void* p) {
  return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}

}  // namespace

// A half-built graph (the builder created, the graph not) holds references
// too, so everything is released whatever was built.
VideoGraph::~VideoGraph() {
  if (pGraph || pCapBuilder) Release();
  for (int i = 31; i >= 0; --i) chains[i].Release();
}

int VideoGraph::Create() {
  if (pGraph || pCapBuilder) return 1;
  HRESULT hr = CoCreateInstance(CLSID_CaptureGraphBuilder, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                                IID_ICaptureGraphBuilder, reinterpret_cast<void**>(&pCapBuilder));
  if (FAILED(hr)) {
    dbg("Failed to create cap graph builder (%#x)\n", hr);
    return 0;
  }
  hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER, IID_IGraphBuilder,
                        reinterpret_cast<void**>(&pGraph));
  if (FAILED(hr)) {
    dbg("Failed to create filter graph (%#x)\n", hr);
    return 0;
  }
  hr = pCapBuilder->SetFiltergraph(pGraph);
  if (FAILED(hr)) {
    dbg("Failed to set filter graph (%#x)\n", hr);
    return 0;
  }
  return 1;
}

void VideoGraph::Release() {
  Stop();
  for (StreamChain& chain : chains) chain.Release();
  SafeRelease(pMediaSeeking);
  SafeRelease(pMediaControl);
  SafeRelease(pCapBuilder);
  SafeRelease(pGraph);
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
    HRESULT hr = pGraph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&pMediaControl));
    if (FAILED(hr)) {
      pMediaControl = nullptr;
      dbg("Failed to get control interface from graph (%#x)\n", hr);
      return 0;
    }
  }
  HRESULT hr = pMediaControl->Run();
  if (FAILED(hr)) {
    dbg("Failed to run graph (%#x)\n", hr);
    return 0;
  }
  dbg(" Successfully played graph\n");
  return 1;
}

int VideoGraph::Stop() {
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
  IEnumFilters* enumerator = nullptr;
  if (FAILED(pGraph->EnumFilters(&enumerator)) || !enumerator) return 0;
  IBaseFilter* filter = nullptr;
  while (enumerator->Next(1, &filter, nullptr) == S_OK && filter) {
    FILTER_INFO info = {};
    if (FAILED(filter->QueryFilterInfo(&info))) info = FILTER_INFO{};  // logged with an empty name
    dbg(" Filter: %S (%#x)  graph: %#x\n", info.achName, PointerBits(filter), PointerBits(info.pGraph));
    SafeRelease(info.pGraph);
    SafeRelease(filter);
  }
  enumerator->Release();
  return 1;
}
