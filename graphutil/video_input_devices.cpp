#include "video_input_devices.h"

#include <platform/com_ptr.h>
#include <platform/devices.h>
#include <platform/text_conversion.h>
#include <tobrix.h>
#include <tobrix/dbg.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

constexpr int kDumpSlots = 32;
constexpr int kDumpSlotSize = 256;

// The category's moniker enumerator; stays empty when the category has no
// device. False (after the message) when the system device enumerator
// cannot be created, with its code in *result.
bool OpenDeviceList(ComPtr<IEnumMoniker>* devices, HRESULT* result) {
  ComPtr<ICreateDevEnum> system;
  HRESULT hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                                IID_ICreateDevEnum, system.put_void());
  if (FAILED(hr)) {
    dbg("Failed to create SystemDeviceEnum (%x)\n", hr);
    *result = hr;
    return false;
  }
  hr = system->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, devices->put(), 0);
  // A failing category counts as an empty one.
  if (FAILED(hr)) devices->reset();
  return true;
}

// The moniker of device `index`; empty when there is none. A failure of the
// enumerator is returned.
HRESULT ReachDevice(IEnumMoniker* devices, int index, ComPtr<IMoniker>* moniker) {
  if (!devices) return S_OK;
  if (index >= 1) {
    HRESULT hr = devices->Skip(static_cast<ULONG>(index));
    if (FAILED(hr)) return hr;
  }
  ULONG fetched = 0;
  HRESULT hr = devices->Next(1, moniker->put(), &fetched);
  if (FAILED(hr)) return hr;
  if (fetched != 1) moniker->reset();
  return S_OK;
}

// Copies the device's "FriendlyName" into `size` bytes: zero-terminated, cut
// to size - 1 bytes, zero bytes to the end. False, with nothing written,
// when the name cannot be read or converted.
bool ReadName(IMoniker* moniker, char* destination, int size) {
  ComPtr<IPropertyBag> bag;
  if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.put_void()))) return false;
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_BSTR;
  if (FAILED(bag->Read(u"FriendlyName", &value, nullptr)) || value.vt != VT_BSTR) {
    VariantClear(&value);
    return false;
  }
  // The BSTR's own length bounds the conversion, whatever its characters.
  std::string name;
  bool converted = true;
  if (const int length = static_cast<int>(SysStringLen(value.bstrVal)); length > 0) {
    const int bytes = WideCharToMultiByte(CP_ACP, 0, value.bstrVal, length, nullptr, 0, nullptr, nullptr);
    name.resize(static_cast<size_t>(bytes));
    converted = bytes > 0 &&
                WideCharToMultiByte(CP_ACP, 0, value.bstrVal, length, name.data(), bytes, nullptr, nullptr) == bytes;
  }
  SysFreeString(value.bstrVal);
  if (!converted) return false;
  const size_t copied = std::min(name.size(), static_cast<size_t>(size) - 1);
  name.copy(destination, copied);
  std::memset(destination + copied, 0, static_cast<size_t>(size) - copied);
  return true;
}

}  // namespace

HRESULT GetVideoInputDevice(int index, IBaseFilter** filter) {
  if (index < 0) return E_INVALIDARG;
  if (!filter) return E_POINTER;
  ComPtr<IEnumMoniker> devices;
  HRESULT hr = S_OK;
  if (!OpenDeviceList(&devices, &hr)) return hr;
  ComPtr<IMoniker> moniker;
  hr = ReachDevice(devices.get(), index, &moniker);
  if (FAILED(hr)) return hr;
  if (!moniker) return E_FAIL;
  hr = moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(filter));
  return FAILED(hr) ? hr : S_OK;
}

TOBRIX_API int GetSourceFilterName(int index, char* name, int length) {
  if (index < 0 || !name || length <= 0) return 0;
  ComPtr<IEnumMoniker> devices;
  HRESULT hr = S_OK;
  if (!OpenDeviceList(&devices, &hr)) return 0;
  ComPtr<IMoniker> moniker;
  if (FAILED(ReachDevice(devices.get(), index, &moniker)) || !moniker) return 0;
  return ReadName(moniker.get(), name, length) ? 1 : 0;
}

TOBRIX_API int GetSourceFilterNames(char* names, int count, int size) {
  if (!names || count < 0 || size <= 0) return 0;
  ComPtr<IEnumMoniker> devices;
  HRESULT hr = S_OK;
  if (!OpenDeviceList(&devices, &hr) || !devices) return 0;
  int written = 0;
  for (int k = 0;; ++k) {
    ComPtr<IMoniker> moniker;
    ULONG fetched = 0;
    if (devices->Next(1, moniker.put(), &fetched) != S_OK || fetched != 1) break;
    if (k >= count) break;
    // A device whose name cannot be read keeps its number: its slot is left
    // empty rather than taken by the next device's name.
    char* slot = names + static_cast<size_t>(k) * static_cast<size_t>(size);
    if (!ReadName(moniker.get(), slot, size)) std::memset(slot, 0, static_cast<size_t>(size));
    written = k + 1;
  }
  return written;
}

TOBRIX_API void DumpSourceFilters() {
  std::string names(static_cast<size_t>(kDumpSlots) * kDumpSlotSize, '\0');
  const int count = GetSourceFilterNames(names.data(), kDumpSlots, kDumpSlotSize);
  if (count < 1) {
    dbg("No video sources!\n");
    return;
  }
  dbg("Video Sources:\n");
  for (int k = 0; k < count; ++k) dbg(" %d) %s\n", k, names.data() + static_cast<size_t>(k) * kDumpSlotSize);
}
