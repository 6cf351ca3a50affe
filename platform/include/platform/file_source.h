// File playback: the byte-stream file source, the byte reader it offers a
// splitter, the demuxing source, the splitter and the video decoder.
#pragma once

#include <platform/dshow.h>

// AddSourceFilter: a file that exists but cannot be read.
constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005);
// A file that a source took by its first bytes but could not open.
constexpr HRESULT VFW_E_INVALID_FILE_FORMAT = static_cast<HRESULT>(0x8004022F);

// The byte-stream source: AVI, ASF and MPEG-1 files, output MEDIATYPE_Stream
// with the container's subtype, read by a splitter through IAsyncReader.
inline constexpr CLSID CLSID_AsyncReader = {0xE436EBB5, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
// Every other container FFmpeg reads: one output pin per elementary stream.
inline constexpr CLSID CLSID_DemuxingSource = {0x6B1E7C30, 0x4C0E, 0x4E5A, {0x9C, 0x3B, 0x10, 0x2A, 0x11, 0x7E, 0x50, 0x02}};
// Demuxes a byte stream into elementary streams.
inline constexpr CLSID CLSID_MediaSplitter = {0x6B1E7C31, 0x4C0E, 0x4E5A, {0x9C, 0x3B, 0x10, 0x2A, 0x11, 0x7E, 0x50, 0x02}};
// Decodes any compressed video FFmpeg knows into RGB24 bottom-up DIBs.
inline constexpr CLSID CLSID_VideoDecoder = {0x6B1E7C32, 0x4C0E, 0x4E5A, {0x9C, 0x3B, 0x10, 0x2A, 0x11, 0x7E, 0x50, 0x02}};

inline constexpr IID IID_IAsyncReader = {0x6B1E7C33, 0x4C0E, 0x4E5A, {0x9C, 0x3B, 0x10, 0x2A, 0x11, 0x7E, 0x50, 0x02}};

// Random access to the bytes of a byte-stream pin; safe from any thread.
struct IAsyncReader : IUnknown {
  static constexpr IID iid = IID_IAsyncReader;
  using Parent = IUnknown;
  // Reads `length` bytes at `position`; S_FALSE when fewer were there (the
  // rest of the buffer is left as it was), a failure when none could be read.
  // `*read` (may be null) tells how many bytes came.
  virtual HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer, LONG* read) = 0;
  // The file's size; `available` (may be null) the bytes readable now.
  virtual HRESULT Length(LONGLONG* total, LONGLONG* available) = 0;

 protected:
  ~IAsyncReader() = default;
};
