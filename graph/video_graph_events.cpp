// The graph's events, told per stream: the graph has one queue for all its
// chains, and a lost device or a failed stream names the filter it came
// from, which belongs to one chain.
#include "graph/video_graph.h"

#include "graphutil/pin_utils.h"

namespace {

// A chain is short: source, a splitter and decoders, the breakout filter.
constexpr int kLongestChain = 16;

ComPtr<IUnknown> Identity(IUnknown* object) {
  ComPtr<IUnknown> identity;
  if (object) object->QueryInterface(IID_IUnknown, identity.put_void());
  return identity;
}

// Whether the filter is one of the chain's, from its source along the
// connected video outputs to its Video Breakout filter.
bool ChainHolds(const StreamChain& chain, IUnknown* filter) {
  ComPtr<IBaseFilter> current = chain.pSrcFilter;
  for (int step = 0; current && step < kLongestChain; ++step) {
    if (Identity(current.get()).get() == filter) return true;
    if (current.get() == chain.pVboFilter.get()) return false;
    IBaseFilter* next = nullptr;
    if (!GetNextFilter(current.get(), &next)) return false;
    current = ComPtr<IBaseFilter>(next);
  }
  return false;
}

}  // namespace

bool VideoGraph::TakeStreamEvent(StreamEvent* event) {
  if (!pGraph || !event) return false;
  ComPtr<IMediaEvent> events = pGraph.As<IMediaEvent>();
  long code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  if (!events || events->GetEvent(&code, &p1, &p2, 0) != S_OK) return false;
  IUnknown* filter = code == EC_DEVICE_LOST  ? reinterpret_cast<IUnknown*>(p1)
                     : code == EC_ERRORABORT ? reinterpret_cast<IUnknown*>(p2)
                                             : nullptr;
  *event = StreamEvent{-1, code, code == EC_ERRORABORT ? static_cast<HRESULT>(p1) : S_OK,
                       code == EC_DEVICE_LOST && p2 == 1};
  if (ComPtr<IUnknown> identity = Identity(filter))
    for (int i = 0; i < 32 && event->iSource < 0; ++i)
      if (ChainHolds(chains[i], identity.get())) event->iSource = i;
  events->FreeEventParams(code, p1, p2);
  return true;
}
