// Stream configuration of a capture pin: the formats, sizes and frame rates
// it can deliver, and the one it delivers now.
#pragma once

#include <platform/dshow.h>

inline constexpr IID IID_IAMStreamConfig = {0xC6E13340, 0x30AC, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};

// Compressed subtypes that devices deliver.
inline constexpr GUID MEDIASUBTYPE_MJPG = FourccGuid(mmioFOURCC('M', 'J', 'P', 'G'));
inline constexpr GUID MEDIASUBTYPE_dvsd = FourccGuid(mmioFOURCC('d', 'v', 's', 'd'));

struct SIZE {
  LONG cx;
  LONG cy;
};

constexpr ULONG AnalogVideo_None = 0;

// What one capability of a pin allows: sizes from MinOutputSize to
// MaxOutputSize in steps of the granularity, frame intervals (100-ns units)
// from MinFrameInterval to MaxFrameInterval.
struct VIDEO_STREAM_CONFIG_CAPS {
  GUID guid;  // FORMAT_VideoInfo
  ULONG VideoStandard;
  SIZE InputSize;
  SIZE MinCroppingSize;
  SIZE MaxCroppingSize;
  int CropGranularityX;
  int CropGranularityY;
  int CropAlignX;
  int CropAlignY;
  SIZE MinOutputSize;
  SIZE MaxOutputSize;
  int OutputGranularityX;
  int OutputGranularityY;
  int StretchTapsX;
  int StretchTapsY;
  int ShrinkTapsX;
  int ShrinkTapsY;
  LONGLONG MinFrameInterval;
  LONGLONG MaxFrameInterval;
  LONG MinBitsPerSecond;
  LONG MaxBitsPerSecond;
};
static_assert(sizeof(VIDEO_STREAM_CONFIG_CAPS) == 128);
static_assert(offsetof(VIDEO_STREAM_CONFIG_CAPS, MinFrameInterval) == 104);

struct IAMStreamConfig : IUnknown {
  static constexpr IID iid = IID_IAMStreamConfig;
  using Parent = IUnknown;
  // Makes the pin deliver `type` (one of its capabilities, at a frame
  // interval inside the capability's range). A connected pin reconnects
  // downstream, which needs a stopped graph.
  virtual HRESULT SetFormat(AM_MEDIA_TYPE* type) = 0;
  // The type delivered now, from CreateMediaType (free with DeleteMediaType).
  virtual HRESULT GetFormat(AM_MEDIA_TYPE** type) = 0;
  // The number of capabilities and the size of one capability record.
  virtual HRESULT GetNumberOfCapabilities(int* count, int* size) = 0;
  // Capability `index`: its default type (free with DeleteMediaType) and a
  // VIDEO_STREAM_CONFIG_CAPS written to `caps`. S_FALSE past the last.
  virtual HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) = 0;

 protected:
  ~IAMStreamConfig() = default;
};
