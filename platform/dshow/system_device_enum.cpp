// The system device enumerator: each class enumerator is a snapshot of the
// category's devices taken when it is made.
#include "device_moniker.h"
#include "snapshot_enumerator.h"

namespace {

struct DeviceEntries {
  using Stored = VideoInputDevice;
  using Out = IMoniker*;
  static IMoniker* HandOut(const VideoInputDevice& device) { return NewDeviceMoniker(device); }
};

class SystemDeviceEnum : public ComObject<ICreateDevEnum> {
 public:
  HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker** enumerator, DWORD) override {
    if (!enumerator) return E_POINTER;
    *enumerator = nullptr;
    if (!(category == CLSID_VideoInputDeviceCategory)) return S_FALSE;  // no other category has devices here
    std::vector<VideoInputDevice> devices = ListVideoInputDevices();
    if (devices.empty()) return S_FALSE;
    *enumerator = new (std::nothrow) SnapshotEnumerator<IEnumMoniker, DeviceEntries>(std::move(devices));
    return *enumerator ? S_OK : E_OUTOFMEMORY;
  }
};

PlatformClassRegistration g_registration(CLSID_SystemDeviceEnum, CreateComInstance<SystemDeviceEnum>);

}  // namespace
