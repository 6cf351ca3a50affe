/*
 * Maps class ids to the code that creates their objects. Built-in classes enter as plain creator
 * functions, others as class factories that can be revoked by cookie. CoCreateInstance looks
 * through the factories first, so a registered factory overrides a built-in class of the same id.
 * One mutex guards both lists and the cookie counter, and is held for the lookup but not for the
 * creation.
 */
#include "apartment.h"

#include <platform/com_ptr.h>

#include <mutex>
#include <utility>
#include <vector>

namespace {

struct RegisteredObject {
  DWORD cookie;
  CLSID clsid;
  ComPtr<IClassFactory> factory;
};

struct ClassTable {
  std::mutex lock;
  std::vector<std::pair<CLSID, ClassCreator>> builtIn;
  std::vector<RegisteredObject> registered;  // newest last; newest wins
  DWORD nextCookie = 1;
};

ClassTable& Table() {
  static ClassTable* table = new ClassTable();  // filled by static registrations in any order
  return *table;
}

}  // namespace

void RegisterPlatformClass(REFCLSID clsid, ClassCreator creator) {
  ClassTable& table = Table();
  std::lock_guard guard(table.lock);
  table.builtIn.emplace_back(clsid, creator);
}

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* classObject, DWORD, DWORD, DWORD* cookie) {
  if (!classObject || !cookie) return E_INVALIDARG;
  ComPtr<IClassFactory> factory;
  if (FAILED(classObject->QueryInterface(IID_IClassFactory, factory.put_void()))) return E_INVALIDARG;
  ClassTable& table = Table();
  std::lock_guard guard(table.lock);
  *cookie = table.nextCookie++;
  table.registered.push_back({*cookie, clsid, std::move(factory)});
  return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie) {
  // Declared before the guard and so destroyed after it: a factory whose release came back into
  // the table would otherwise wait for a mutex its own thread holds.
  ComPtr<IClassFactory> factory;  // released outside the lock
  ClassTable& table = Table();
  std::lock_guard guard(table.lock);
  for (auto it = table.registered.begin(); it != table.registered.end(); ++it) {
    if (it->cookie == cookie) {
      factory = std::move(it->factory);
      table.registered.erase(it);
      return S_OK;
    }
  }
  return E_INVALIDARG;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!ComInitializedOnThisThread()) return CO_E_NOTINITIALIZED;
  if (outer) return CLASS_E_NOAGGREGATION;

  ComPtr<IClassFactory> factory;
  ClassCreator creator = nullptr;
  {
    ClassTable& table = Table();
    std::lock_guard guard(table.lock);
    for (auto it = table.registered.rbegin(); it != table.registered.rend(); ++it) {
      if (it->clsid == clsid) {
        factory = it->factory;
        break;
      }
    }
    if (!factory) {
      // The loop runs to the end, so of two creators for one id the later registration wins.
      for (auto& [id, create] : table.builtIn)
        if (id == clsid) creator = create;
    }
  }
  // The lock is gone by now, so the object being made may itself create or register classes. The
  // local ComPtr keeps the factory alive if another thread revokes it meanwhile.
  if (factory) return factory->CreateInstance(nullptr, riid, ppv);
  if (!creator) return REGDB_E_CLASSNOTREG;
  return creator(riid, ppv);
}
