// The reference clock a graph runs its filters on.
#pragma once

#include <platform/com.h>

inline constexpr IID IID_IReferenceClock = {0x56A86897, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};

// The graph's clock: 100-ns units since an arbitrary origin, never going back.
struct IReferenceClock : IUnknown {
  static constexpr IID iid = IID_IReferenceClock;
  using Parent = IUnknown;
  virtual HRESULT GetTime(REFERENCE_TIME* time) = 0;

 protected:
  ~IReferenceClock() = default;
};
