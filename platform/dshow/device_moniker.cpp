/*
 * Wraps a video input device as a moniker: binding to storage gives a property bag that describes
 * the device, and binding to an object creates its capture filter. Moniker and bag each keep their
 * own copy of the device, so a bag outlives the moniker it came from.
 */
#include "device_moniker.h"

#include <new>

namespace {

// "FriendlyName" is the device's name; a V4L2 device also has its node as
// "DevicePath".
class DevicePropertyBag : public ComObject<IPropertyBag> {
 public:
  explicit DevicePropertyBag(const VideoInputDevice& device) : device_(device) {}

  HRESULT Read(LPCOLESTR name, VARIANT* value, IErrorLog*) override {
    if (!name || !value) return E_POINTER;
    // The bag only hands out text, so a request for another variant type is refused, not
    // converted.
    if (value->vt != VT_EMPTY && value->vt != VT_BSTR) return E_INVALIDARG;
    const std::u16string key(name);
    std::u16string text;
    if (key == u"FriendlyName")
      text = device_.name;
    else if (key == u"DevicePath" && !device_.path.empty())
      text.assign(device_.path.begin(), device_.path.end());
    else
      return E_INVALIDARG;
    // The value is filled in only after this allocation succeeds, so a failed read leaves it as it
    // was. The caller owns the string.
    BSTR bstr = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!bstr) return E_OUTOFMEMORY;
    value->vt = VT_BSTR;
    value->bstrVal = bstr;
    return S_OK;
  }
  HRESULT Write(LPCOLESTR, VARIANT*) override { return E_NOTIMPL; }

 private:
  VideoInputDevice device_;
};

class DeviceMoniker : public ComObject<IMoniker> {
 public:
  explicit DeviceMoniker(const VideoInputDevice& device) : device_(device) {}

  HRESULT BindToObject(IBindCtx*, IMoniker*, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    ComPtr<IBaseFilter> filter;
    // An empty path marks a virtual camera; any other path is opened as a V4L2 node. Each bind
    // makes a new filter.
    HRESULT hr = device_.path.empty() ? CreateVirtualCamera(device_.camera, filter.put())
                                      : CreateV4l2CaptureFilter(device_.path, filter.put());
    if (FAILED(hr)) return hr;
    return filter->QueryInterface(riid, ppv);
  }
  HRESULT BindToStorage(IBindCtx*, IMoniker*, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    ComPtr<IPropertyBag> bag(new (std::nothrow) DevicePropertyBag(device_));
    if (!bag) return E_OUTOFMEMORY;
    return bag->QueryInterface(riid, ppv);
  }

 private:
  VideoInputDevice device_;
};

}  // namespace

IMoniker* NewDeviceMoniker(const VideoInputDevice& device) {
  return new (std::nothrow) DeviceMoniker(device);
}
