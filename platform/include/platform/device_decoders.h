// Decoders of the compressed formats that devices deliver: the MJPEG
// decompressor and the DV video decoder with its display resolutions. Both
// output RGB24 bottom-up, and intelligent connect inserts them.
#pragma once

#include <platform/stream_config.h>

inline constexpr CLSID CLSID_MjpegDec = {0x301056D0, 0x6DFF, 0x11D2, {0x9E, 0xEB, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
inline constexpr CLSID CLSID_DVVideoCodec = {0xB1B77C00, 0xC3E4, 0x11CF, {0xAF, 0x79, 0x00, 0xAA, 0x00, 0xB6, 0x7A, 0x42}};
inline constexpr IID IID_IIPDVDec = {0xB8E8BD60, 0x0BFE, 0x11D0, {0xAF, 0x91, 0x00, 0xAA, 0x00, 0xB6, 0x7A, 0x42}};

// Display resolutions of the DV decoder: full, half, quarter and an eighth
// (DC only: 88 x 60 for NTSC) of the 720-pixel frame.
constexpr int DVRESOLUTION_FULL = 1000;
constexpr int DVRESOLUTION_HALF = 1001;
constexpr int DVRESOLUTION_QUARTER = 1002;
constexpr int DVRESOLUTION_DC = 1003;

struct IIPDVDec : IUnknown {
  static constexpr IID iid = IID_IIPDVDec;
  using Parent = IUnknown;
  virtual HRESULT get_IPDisplay(int* displayPix) = 0;
  // E_INVALIDARG for a code that is not a DVRESOLUTION_*. A connected
  // decoder reconnects its output at the new size, which needs a stopped
  // graph.
  virtual HRESULT put_IPDisplay(int displayPix) = 0;

 protected:
  ~IIPDVDec() = default;
};
