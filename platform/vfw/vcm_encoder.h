// What a built-in compressor asks of the encoder behind it.
#pragma once

#include <platform/types.h>

#include <cstddef>

class VcmEncoder {
 public:
  virtual ~VcmEncoder() = default;

  // The codec data that follows the output format's header.
  virtual const BYTE* Extradata() const = 0;
  virtual size_t ExtradataSize() const = 0;
  virtual WORD BitCount() const = 0;

  // Encodes one frame of rows of 3-byte pixels padded to 4 bytes, the bottom
  // row first when bottomUp, into out (capacity bytes). An ICERR_* code.
  virtual LRESULT Encode(const BYTE* pixels, bool bottomUp, bool forceKey, LONG quality, void* out, size_t capacity,
                         DWORD* size, bool* key) = 0;
};
