/*
 * Looks up the pin through GetFilterPin and treats success without a pin as a failure too.
 */
#include "graph/source_output.h"

#include "graphutil/pin_utils.h"

#include <tobrix/dbg.h>

ComPtr<IPin> SourceVideoOutput(IBaseFilter* source) {
  ComPtr<IPin> pin;
  HRESULT hr = GetFilterPin(source, PINDIR_OUTPUT, pin.put());
  if (FAILED(hr) || !pin) {
    dbg("Failed to get output pin for source filter (%#x)\n", hr);
    return nullptr;
  }
  return pin;
}
