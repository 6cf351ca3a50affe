// Message parameters as ICSendMessage takes them.
#pragma once

#include <platform/types.h>

inline DWORD_PTR MessageParam(const void* p) {
  return reinterpret_cast<DWORD_PTR>(p);
}
