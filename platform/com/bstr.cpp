/*
 * Allocates, measures and frees counted strings on the C heap, and resets variants that may own
 * one. The pointer handed out is not the one malloc returned, so a string must go back through
 * SysFreeString, which steps back over the count.
 */
#include <platform/com.h>

#include <cstdlib>
#include <limits>

// A BSTR points just past a 32-bit byte count and ends with a zero character
// that the count does not include.

namespace {

size_t WideLength(const WCHAR* text) {
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

}  // namespace

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  // The count is in bytes and the whole block must fit 32 bits: with two-byte characters the
  // longest length accepted is (4294967295 - 4 - 2) / 2 = 2147483644.
  if (length > (std::numeric_limits<uint32_t>::max() - sizeof(uint32_t) - sizeof(OLECHAR)) / sizeof(OLECHAR))
    return nullptr;
  auto* block = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) + (size_t{length} + 1) * sizeof(OLECHAR)));
  if (!block) return nullptr;
  block[0] = length * sizeof(OLECHAR);
  BSTR result = reinterpret_cast<BSTR>(block + 1);
  if (text)
    std::memcpy(result, text, length * sizeof(OLECHAR));
  else
    std::memset(result, 0, length * sizeof(OLECHAR));
  result[length] = 0;
  return result;
}

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  size_t length = WideLength(text);
  if (length > std::numeric_limits<UINT>::max()) return nullptr;
  return SysAllocStringLen(text, static_cast<UINT>(length));
}

void SysFreeString(BSTR text) {
  if (text) std::free(reinterpret_cast<uint32_t*>(text) - 1);
}

UINT SysStringLen(BSTR text) {
  return text ? reinterpret_cast<uint32_t*>(text)[-1] / sizeof(OLECHAR) : 0;
}

void VariantInit(VARIANT* v) {
  if (!v) return;
  std::memset(v, 0, sizeof(*v));
  v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_POINTER;
  if (v->vt == VT_BSTR) SysFreeString(v->bstrVal);
  // Leaves VT_EMPTY behind, so a second clear does not free the string again.
  VariantInit(v);
  return S_OK;
}
