// Picture controls of a capture device (brightness, contrast, ...): what a
// device's settings page works with.
#pragma once

#include <platform/com.h>

inline constexpr IID IID_IAMVideoProcAmp = {0xC6E13360, 0x30AC, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};

enum VideoProcAmpProperty {
  VideoProcAmp_Brightness = 0,
  VideoProcAmp_Contrast = 1,
  VideoProcAmp_Hue = 2,
  VideoProcAmp_Saturation = 3,
  VideoProcAmp_Sharpness = 4,
  VideoProcAmp_Gamma = 5,
  VideoProcAmp_ColorEnable = 6,
  VideoProcAmp_WhiteBalance = 7,
  VideoProcAmp_BacklightCompensation = 8,
  VideoProcAmp_Gain = 9,
};

enum VideoProcAmpFlags {
  VideoProcAmp_Flags_Auto = 0x1,
  VideoProcAmp_Flags_Manual = 0x2,
};

struct IAMVideoProcAmp : IUnknown {
  static constexpr IID iid = IID_IAMVideoProcAmp;
  using Parent = IUnknown;
  // E_PROP_ID_UNSUPPORTED for a control the device does not have.
  virtual HRESULT GetRange(LONG property, LONG* min, LONG* max, LONG* step, LONG* defaultValue, LONG* capsFlags) = 0;
  // E_INVALIDARG for a value outside the range.
  virtual HRESULT Set(LONG property, LONG value, LONG flags) = 0;
  virtual HRESULT Get(LONG property, LONG* value, LONG* flags) = 0;

 protected:
  ~IAMVideoProcAmp() = default;
};

constexpr HRESULT E_PROP_ID_UNSUPPORTED = static_cast<HRESULT>(0x80070490);
