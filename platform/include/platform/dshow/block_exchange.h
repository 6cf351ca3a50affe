// A sample whose memory block its consumer may keep: the consumer takes the
// block, picture and all, and gives the sample a block of its own in
// exchange, so that a picture it keeps is not copied. Blocks on both sides
// come from std::malloc and go to std::free.
#pragma once

#include <platform/com.h>
#include <platform/dshow/media_types.h>

inline constexpr IID IID_IBlockExchange = {0x2B7D4E90, 0x61A3, 0x4C5F, {0x8E, 0x12, 0x7A, 0xD0, 0x3C, 0x95, 0xB4, 0x68}};

struct IBlockExchange : IUnknown {
  static constexpr IID iid = IID_IBlockExchange;
  using Parent = IUnknown;
  // Whether the sample's block may be exchanged for one of std::malloc's:
  // it has no prefix and asks no alignment beyond std::malloc's.
  virtual bool Exchangeable() = 0;
  // Gives the sample `block` of `size` bytes (at most the sample's size so
  // far, which it becomes, with the data length) in place of its own, which
  // is returned and belongs to the caller from now on.
  virtual BYTE* ExchangeBlock(BYTE* block, LONG size) = 0;

 protected:
  ~IBlockExchange() = default;
};
