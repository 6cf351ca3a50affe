// Adding interfaces to a COM object.
#pragma once

#include <platform/com.h>

// Adds interfaces to an object whose IUnknown comes from Base.
template <class Base, class... Extra>
class WithInterfaces : public Base, public Extra... {
 public:
  using Base::Base;

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    void* found = nullptr;
    if (!(riid == IID_IUnknown))
      (void)((InterfaceMatches<Extra>(riid) && (found = static_cast<Extra*>(this), true)) || ...);
    if (!found) return Base::QueryInterface(riid, ppv);
    *ppv = found;
    Base::AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return Base::AddRef(); }
  ULONG Release() override { return Base::Release(); }
};
