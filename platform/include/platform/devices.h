// Video input devices: the system device enumerator, the monikers it hands
// out for each device of a category, and a device's property bag.
#pragma once

#include <platform/dshow.h>

inline constexpr CLSID CLSID_SystemDeviceEnum = {0x62BE5D10, 0x60EB, 0x11D0, {0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
inline constexpr IID IID_ICreateDevEnum = {0x29840822, 0x5B84, 0x11D0, {0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
inline constexpr CLSID CLSID_VideoInputDeviceCategory = {0x860BB310, 0x5D01, 0x11D0, {0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
inline constexpr IID IID_IPropertyBag = {0x55272A00, 0x42CB, 0x11CE, {0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};
inline constexpr IID IID_IMoniker = {0x0000000F, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IEnumMoniker = {0x00000102, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

using LPCOLESTR = const OLECHAR*;

// Bind contexts and error logs are accepted for the calls' shape; this
// platform needs neither and passes null.
struct IBindCtx;
struct IErrorLog;

// Named values of one device. Read fills a VARIANT whose vt the caller set
// (VT_EMPTY takes the value's own type); the caller clears it.
struct IPropertyBag : IUnknown {
  static constexpr IID iid = IID_IPropertyBag;
  using Parent = IUnknown;
  virtual HRESULT Read(LPCOLESTR name, VARIANT* value, IErrorLog* log) = 0;
  virtual HRESULT Write(LPCOLESTR name, VARIANT* value) = 0;

 protected:
  ~IPropertyBag() = default;
};

// Names one device; binding it creates the device's filter or opens its
// property bag.
struct IMoniker : IUnknown {
  static constexpr IID iid = IID_IMoniker;
  using Parent = IUnknown;
  virtual HRESULT BindToObject(IBindCtx* context, IMoniker* left, REFIID riid, void** ppv) = 0;
  virtual HRESULT BindToStorage(IBindCtx* context, IMoniker* left, REFIID riid, void** ppv) = 0;

 protected:
  ~IMoniker() = default;
};

struct IEnumMoniker : IUnknown {
  static constexpr IID iid = IID_IEnumMoniker;
  using Parent = IUnknown;
  // S_FALSE when fewer than `count` came back.
  virtual HRESULT Next(ULONG count, IMoniker** monikers, ULONG* fetched) = 0;
  // S_FALSE when fewer than `count` were left.
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumMoniker** clone) = 0;

 protected:
  ~IEnumMoniker() = default;
};

struct ICreateDevEnum : IUnknown {
  static constexpr IID iid = IID_ICreateDevEnum;
  using Parent = IUnknown;
  // The devices of the category as they are now; S_FALSE and a null
  // enumerator when the category is empty.
  virtual HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker** enumerator, DWORD flags) = 0;

 protected:
  ~ICreateDevEnum() = default;
};

// Result of binding a device that another handle is streaming from.
constexpr HRESULT HRESULT_DEVICE_BUSY = static_cast<HRESULT>(0x800700AA);
