// How far a stream's frames have got through the filter that hands them on
// out of the graph. A source that restarts a stream after a stop or a rate
// change goes on from there rather than from the last sample it sent: the
// samples between (held in a decoder's reordering or frame threads, or
// refused at the end of the chain) never reached their consumer.
#pragma once

#include <platform/com.h>
#include <platform/dshow/media_types.h>

inline constexpr IID IID_IDeliveryProgress = {0x5C0E7A31, 0x9B42, 0x4D6E, {0xA1, 0x8F, 0x3E, 0x27, 0x90, 0xC4, 0x5B, 0x16}};

struct IDeliveryProgress : IUnknown {
  static constexpr IID iid = IID_IDeliveryProgress;
  using Parent = IUnknown;
  // Media time just after the last sample handed on (the segment start
  // before the first); S_FALSE when no segment has come yet.
  virtual HRESULT GetNextUndelivered(REFERENCE_TIME* time) = 0;

 protected:
  ~IDeliveryProgress() = default;
};
