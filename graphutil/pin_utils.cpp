/*
 * Finds the pins of filters, links filters and steps from one to the next. GetFilterPin is the
 * core: AddAndConnectFilter uses it for both ends of a new link and GetNextFilter for the way
 * downstream. For output pins it asks whether a proposed media type is video, so audio outputs are
 * passed over. Pins and filters handed out through pointers carry a reference that the caller must
 * release.
 */
#include "graphutil/pin_utils.h"

#include <platform/com_ptr.h>
#include <tobrix/dbg.h>

// Major type video is enough, whatever the subtype; a byte stream counts only if its subtype is
// one of the listed containers.
int IsVideoMediaType(const AM_MEDIA_TYPE* type) {
  if (!type) return 0;
  if (type->majortype == MEDIATYPE_Video) return 1;
  if (!(type->majortype == MEDIATYPE_Stream)) return 0;
  // An MPEG-1 system stream (an ordinary .mpg file) counts too: a file of
  // it without video fails where its splitter finds no video to connect.
  static const GUID* const kVideoContainers[] = {&MEDIASUBTYPE_Avi,         &MEDIASUBTYPE_Asf,
                                                 &MEDIASUBTYPE_MPEG1Video,  &MEDIASUBTYPE_MPEG1VideoCD,
                                                 &MEDIASUBTYPE_MPEG1System, &MEDIASUBTYPE_DssVideo};
  for (const GUID* subtype : kVideoContainers)
    if (type->subtype == *subtype) return 1;
  return 0;
}

namespace {

// Whether an output pin proposes a video type; the pin's own failure code
// when its types cannot be listed.
HRESULT ProposesVideo(IPin* pin, bool* video) {
  *video = false;
  ComPtr<IEnumMediaTypes> types;
  HRESULT hr = pin->EnumMediaTypes(types.put());
  if (FAILED(hr)) {
    dbg(" Failed to get pin media type enumerator (%#x)\n", hr);
    return hr;
  }
  AM_MEDIA_TYPE* type = nullptr;
  while (!*video && types->Next(1, &type, nullptr) == S_OK) {
    *video = IsVideoMediaType(type) == 1;
    // The enumerator allocates each type for the caller, so it is freed on every round, after the
    // verdict has been taken from it.
    DeleteMediaType(type);
  }
  // Success with *video false is an ordinary answer that lets GetFilterPin try the next pin, while
  // a failure code ends its search.
  return S_OK;
}

}  // namespace

// Takes the first pin that fits, connected or not, which GetNextFilter depends on. For a filter
// with an audio output followed by a video output, a search for an output returns the second.
// E_FAIL means that no pin fits.
HRESULT GetFilterPin(IBaseFilter* filter, PIN_DIRECTION direction, IPin** pin) {
  if (!filter || !pin) return E_POINTER;
  *pin = nullptr;
  ComPtr<IEnumPins> pins;
  HRESULT hr = filter->EnumPins(pins.put());
  if (FAILED(hr)) return hr;

  ComPtr<IPin> candidate;
  while (pins->Next(1, candidate.put(), nullptr) == S_OK && candidate) {
    PIN_DIRECTION own;
    hr = candidate->QueryDirection(&own);
    if (FAILED(hr)) {
      dbg("Failed to query pin direction (%#x)\n", hr);
      return hr;
    }
    if (own != direction) continue;
    bool found = direction == PINDIR_INPUT;  // the first input pin, whatever it takes
    if (!found) {
      hr = ProposesVideo(candidate.get(), &found);
      if (FAILED(hr)) return hr;
    }
    if (found) {
      *pin = candidate.detach();
      return S_OK;
    }
  }
  return E_FAIL;
}

int AddAndConnectFilter(IGraphBuilder* graph, IBaseFilter* upstream, IBaseFilter* downstream, const WCHAR* name) {
  if (!graph) return 0;
  // The new filter must be in the graph before Connect can join its pin. If a later step fails it
  // stays there, and removing it is left to the caller.
  HRESULT hr = graph->AddFilter(downstream, name);
  if (FAILED(hr)) {
    dbg("Failed to add new filter (%S) to graph (%x)\n", name, hr);
    return 0;
  }
  ComPtr<IPin> output;
  hr = GetFilterPin(upstream, PINDIR_OUTPUT, output.put());
  if (FAILED(hr)) {
    dbg("Failed to get output pin for old filter (%x)\n", hr);
    return 0;
  }
  ComPtr<IPin> input;
  hr = GetFilterPin(downstream, PINDIR_INPUT, input.put());
  if (FAILED(hr)) {
    dbg("Failed to get input pin for new filter (%x)\n", hr);
    return 0;
  }
  // Connect may put decoders or converters between the two pins, so the filters need not end up as
  // direct neighbours.
  hr = graph->Connect(output.get(), input.get());
  if (FAILED(hr)) {
    dbg("Failed to connect source filters (%x)\n", hr);
    return 0;
  }
  return 1;
}

int GetNextFilter(IBaseFilter* filter, IBaseFilter** next) {
  if (!filter || !next) return 0;
  *next = nullptr;
  ComPtr<IPin> output;
  if (FAILED(GetFilterPin(filter, PINDIR_OUTPUT, output.put()))) return 0;
  ComPtr<IPin> connected;
  HRESULT hr = output->ConnectedTo(connected.put());
  // An unconnected output fails here too, so this is also how a walk ends at the last filter of a
  // chain.
  if (FAILED(hr)) {
    dbg("GetNextFilter: Failed to find connected pin (%#x)\n", hr);
    return 0;
  }
  PIN_INFO info = {};
  // QueryPinInfo adds a reference to pFilter; it passes to the caller through *next, so there is
  // no AddRef or Release here.
  hr = connected->QueryPinInfo(&info);
  if (FAILED(hr) || !info.pFilter) return 0;
  *next = info.pFilter;
  return 1;
}
