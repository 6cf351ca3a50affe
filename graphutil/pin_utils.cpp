#include "graphutil/pin_utils.h"

#include <tobrix/dbg.h>

int IsVideoMediaType(const AM_MEDIA_TYPE* type) {
  if (!type) return 0;
  if (type->majortype == MEDIATYPE_Video) return 1;
  if (!(type->majortype == MEDIATYPE_Stream)) return 0;
  static const GUID* const kVideoContainers[] = {&MEDIASUBTYPE_Avi, &MEDIASUBTYPE_Asf, &MEDIASUBTYPE_MPEG1Video,
                                                 &MEDIASUBTYPE_MPEG1VideoCD, &MEDIASUBTYPE_DssVideo};
  for (const GUID* subtype : kVideoContainers)
    if (type->subtype == *subtype) return 1;
  return 0;
}

namespace {

// Whether an output pin proposes a video type; the pin's own failure code
// when its types cannot be listed.
HRESULT ProposesVideo(IPin* pin, bool* video) {
  *video = false;
  IEnumMediaTypes* types = nullptr;
  HRESULT hr = pin->EnumMediaTypes(&types);
  if (FAILED(hr)) {
    dbg(" Failed to get pin media type enumerator (%#x)\n", hr);
    return hr;
  }
  AM_MEDIA_TYPE* type = nullptr;
  while (!*video && types->Next(1, &type, nullptr) == S_OK) {
    *video = IsVideoMediaType(type) == 1;
    DeleteMediaType(type);
  }
  types->Release();
  return S_OK;
}

}  // namespace

HRESULT GetFilterPin(IBaseFilter* filter, PIN_DIRECTION direction, IPin** pin) {
  if (!filter || !pin) return E_POINTER;
  *pin = nullptr;
  IEnumPins* pins = nullptr;
  HRESULT hr = filter->EnumPins(&pins);
  if (FAILED(hr)) return hr;

  IPin* candidate = nullptr;
  while (pins->Next(1, &candidate, nullptr) == S_OK) {
    PIN_DIRECTION own;
    hr = candidate->QueryDirection(&own);
    if (FAILED(hr)) {
      dbg("Failed to query pin direction (%#x)\n", hr);
      candidate->Release();
      pins->Release();
      return hr;
    }
    if (own != direction) {
      candidate->Release();
      continue;
    }
    bool found = direction == PINDIR_INPUT;  // the first input pin, whatever it takes
    if (!found) {
      hr = ProposesVideo(candidate, &found);
      if (FAILED(hr)) {
        candidate->Release();
        pins->Release();
        return hr;
      }
    }
    if (found) {
      pins->Release();
      *pin = candidate;
      return S_OK;
    }
    candidate->Release();
  }
  pins->Release();
  return E_FAIL;
}

int AddAndConnectFilter(IGraphBuilder* graph, IBaseFilter* upstream, IBaseFilter* downstream, const WCHAR* name) {
  if (!graph) return 0;
  HRESULT hr = graph->AddFilter(downstream, name);
  if (FAILED(hr)) {
    dbg("Failed to add new filter (%S) to graph (%x)\n", name, hr);
    return 0;
  }
  IPin* output = nullptr;
  hr = GetFilterPin(upstream, PINDIR_OUTPUT, &output);
  if (FAILED(hr)) {
    dbg("Failed to get output pin for old filter (%x)\n", hr);
    return 0;
  }
  IPin* input = nullptr;
  hr = GetFilterPin(downstream, PINDIR_INPUT, &input);
  if (FAILED(hr)) {
    dbg("Failed to get input pin for new filter (%x)\n", hr);
    output->Release();
    return 0;
  }
  hr = graph->Connect(output, input);
  output->Release();
  input->Release();
  if (FAILED(hr)) {
    dbg("Failed to connect source filters (%x)\n", hr);
    return 0;
  }
  return 1;
}

int GetNextFilter(IBaseFilter* filter, IBaseFilter** next) {
  if (!filter || !next) return 0;
  *next = nullptr;
  IPin* output = nullptr;
  if (FAILED(GetFilterPin(filter, PINDIR_OUTPUT, &output))) return 0;
  IPin* connected = nullptr;
  HRESULT hr = output->ConnectedTo(&connected);
  output->Release();
  if (FAILED(hr)) {
    dbg("GetNextFilter: Failed to find connected pin (%#x)\n", hr);
    return 0;
  }
  PIN_INFO info = {};
  hr = connected->QueryPinInfo(&info);
  connected->Release();
  if (FAILED(hr) || !info.pFilter) return 0;
  *next = info.pFilter;
  return 1;
}
