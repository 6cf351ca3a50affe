// Building a graph by hand in a benchmark: a filter's first pin of one
// direction, and a filter created from its class.
#pragma once

#include <platform/com_ptr.h>
#include <platform/dshow.h>

namespace bench {

inline ComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION wanted) {
  ComPtr<IEnumPins> pins;
  if (!filter || FAILED(filter->EnumPins(pins.put()))) return nullptr;
  ComPtr<IPin> pin;
  while (pins->Next(1, pin.put(), nullptr) == S_OK) {
    PIN_DIRECTION direction;
    if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == wanted) return pin;
  }
  return nullptr;
}

inline ComPtr<IBaseFilter> CreateFilter(const CLSID& clsid) {
  ComPtr<IBaseFilter> filter;
  CoCreateInstance(clsid, nullptr, 3, IID_IBaseFilter, filter.put_void());
  return filter;
}

}  // namespace bench
