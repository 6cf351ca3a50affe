// The media detector: what a media file holds, stream by stream, read apart
// from any graph.
#pragma once

#include <platform/dshow.h>

inline constexpr CLSID CLSID_MediaDet = {0x65BD0711, 0x24D2, 0x4FF7, {0x93, 0x24, 0xED, 0x2E, 0x5D, 0x3A, 0xBA, 0xFA}};
inline constexpr IID IID_IMediaDet = {0x65BD0710, 0x24D2, 0x4FF7, {0x93, 0x24, 0xED, 0x2E, 0x5D, 0x3A, 0xBA, 0xFA}};

struct IMediaDet : IUnknown {
  static constexpr IID iid = IID_IMediaDet;
  using Parent = IUnknown;
  // Streams of the file given by put_Filename (video and audio).
  virtual HRESULT get_OutputStreams(LONG* streams) = 0;
  virtual HRESULT get_CurrentStream(LONG* stream) = 0;
  // E_INVALIDARG for a stream the file does not have.
  virtual HRESULT put_CurrentStream(LONG stream) = 0;
  // The current stream's major type.
  virtual HRESULT get_StreamType(GUID* type) = 0;
  // The current stream's length in seconds.
  virtual HRESULT get_StreamLength(double* seconds) = 0;
  virtual HRESULT get_Filename(BSTR* name) = 0;
  // Opens the file and selects stream 0.
  virtual HRESULT put_Filename(BSTR name) = 0;
  // Overwrites `*type` with the current stream's type (format block in task
  // memory; free it with FreeMediaType): video as MEDIATYPE_Video with a
  // FORMAT_VideoInfo VIDEOINFOHEADER, audio as MEDIATYPE_Audio with
  // FORMAT_WaveFormatEx.
  virtual HRESULT get_StreamMediaType(AM_MEDIA_TYPE* type) = 0;
  // Frames per second of a video stream, its average for a variable rate.
  virtual HRESULT get_FrameRate(double* rate) = 0;

 protected:
  ~IMediaDet() = default;
};
