/*
 * Registers a class factory whose CreateInstance returns the chosen result, and revokes it on
 * destruction with the cookie that the registration gave.
 */
#include "support/failing_class.h"

namespace {

class FailingFactory : public ComObject<IClassFactory> {
 public:
  explicit FailingFactory(HRESULT failure) : failure_(failure) {}
  HRESULT CreateInstance(IUnknown*, REFIID, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return failure_;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  HRESULT failure_;
};

}  // namespace

FailingClass::FailingClass(REFCLSID clsid, HRESULT failure) {
  auto* factory = new FailingFactory(failure);
  CoRegisterClassObject(clsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_);
  // From here the factory lives on the registration's reference.
  factory->Release();
}

FailingClass::~FailingClass() {
  CoRevokeClassObject(cookie_);
}
