// Text handed to a caller in task memory.
#pragma once

#include <platform/com.h>

#include <algorithm>
#include <string>

// A copy of `text` in task memory, zero-terminated, into `*copy`.
inline HRESULT CopyToTaskMemory(const std::u16string& text, LPWSTR* copy) {
  *copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
  if (!*copy) return E_OUTOFMEMORY;
  std::copy(text.c_str(), text.c_str() + text.size() + 1, *copy);
  return S_OK;
}
