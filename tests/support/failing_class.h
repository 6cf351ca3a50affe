// Puts a class object in front of a class id whose every creation fails with
// the given result, for as long as the object lives.
#pragma once

#include <platform/com.h>

class FailingClass {
 public:
  FailingClass(REFCLSID clsid, HRESULT failure);
  ~FailingClass();
  FailingClass(const FailingClass&) = delete;
  FailingClass& operator=(const FailingClass&) = delete;

 private:
  DWORD cookie_ = 0;
};
