// Handler codes as the VCM compares and names them.
#pragma once

#include "fourcc_codecs.h"

#include <platform/types.h>

#include <cstddef>

// Handler codes match whatever the case of their letters.
inline bool SameFourcc(FOURCC a, FOURCC b) {
  return FourccUpperCase(a) == FourccUpperCase(b);
}

// The code's characters as a name, trailing spaces dropped.
inline void FourccToName(FOURCC fcc, WCHAR* out, size_t capacity) {
  size_t length = 0;
  for (int i = 0; i < 4 && length + 1 < capacity; ++i) out[length++] = static_cast<WCHAR>((fcc >> (8 * i)) & 0xFF);
  while (length > 0 && out[length - 1] == u' ') --length;
  out[length] = 0;
}
