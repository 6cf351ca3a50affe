// Media samples, the pools that hand them out and the input side that
// receives them.
#pragma once

#include <platform/dshow/media_types.h>

struct ALLOCATOR_PROPERTIES {
  LONG cBuffers;
  LONG cbBuffer;
  LONG cbAlign;
  LONG cbPrefix;
};

inline constexpr IID IID_IMediaSample = {0x56A8689A, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMemAllocator = {0x56A8689C, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMemInputPin = {0x56A8689D, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};

// One buffer of media data with its times. A sample goes back to its
// allocator's pool when its last reference is released.
struct IMediaSample : IUnknown {
  static constexpr IID iid = IID_IMediaSample;
  using Parent = IUnknown;
  virtual HRESULT GetPointer(BYTE** buffer) = 0;
  virtual LONG GetSize() = 0;
  // Stream times in 100-ns units; VFW_E_SAMPLE_TIME_NOT_SET when none were
  // set, VFW_S_NO_STOP_TIME when only the start was.
  virtual HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) = 0;
  // Null start clears the times; null stop sets only the start.
  virtual HRESULT SetTime(const REFERENCE_TIME* start, const REFERENCE_TIME* stop) = 0;
  virtual HRESULT IsSyncPoint() = 0;
  virtual HRESULT SetSyncPoint(BOOL sync) = 0;
  virtual HRESULT IsPreroll() = 0;
  virtual HRESULT SetPreroll(BOOL preroll) = 0;
  virtual LONG GetActualDataLength() = 0;
  virtual HRESULT SetActualDataLength(LONG length) = 0;
  // A changed media type travels with the first sample that has it; S_FALSE
  // and a null pointer when the type is unchanged.
  virtual HRESULT GetMediaType(AM_MEDIA_TYPE** type) = 0;
  virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT IsDiscontinuity() = 0;
  virtual HRESULT SetDiscontinuity(BOOL discontinuity) = 0;
  // Media times: for video, the frame numbers the sample covers.
  virtual HRESULT GetMediaTime(LONGLONG* start, LONGLONG* stop) = 0;
  virtual HRESULT SetMediaTime(const LONGLONG* start, const LONGLONG* stop) = 0;

 protected:
  ~IMediaSample() = default;
};

// A fixed pool of samples: memory is allocated once, when the properties are
// set, and GetBuffer waits for a free sample. Decommit wakes every waiter.
struct IMemAllocator : IUnknown {
  static constexpr IID iid = IID_IMemAllocator;
  using Parent = IUnknown;
  // Only while decommitted with no sample out; `actual` tells what was set.
  virtual HRESULT SetProperties(const ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) = 0;
  virtual HRESULT GetProperties(ALLOCATOR_PROPERTIES* properties) = 0;
  virtual HRESULT Commit() = 0;
  virtual HRESULT Decommit() = 0;
  // VFW_E_NOT_COMMITTED when decommitted, also for a waiter woken by it.
  // Times may be null.
  virtual HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, DWORD flags) = 0;
  virtual HRESULT ReleaseBuffer(IMediaSample* sample) = 0;

 protected:
  ~IMemAllocator() = default;
};

// The sample-receiving side of an input pin.
struct IMemInputPin : IUnknown {
  static constexpr IID iid = IID_IMemInputPin;
  using Parent = IUnknown;
  // VFW_E_NO_ALLOCATOR: in this platform the output side always brings the pool.
  virtual HRESULT GetAllocator(IMemAllocator** allocator) = 0;
  virtual HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) = 0;
  // Called on the upstream streaming thread. S_FALSE: no more samples until
  // the next flush or segment; a failure: stop sending.
  virtual HRESULT Receive(IMediaSample* sample) = 0;
  // S_OK when Receive may block (a renderer waiting for a sample's time).
  virtual HRESULT ReceiveCanBlock() = 0;

 protected:
  ~IMemInputPin() = default;
};
