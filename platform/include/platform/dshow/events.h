// Graph events: what filters tell the graph (IMediaEventSink) and what the
// host reads back from it (IMediaEvent, IMediaEventEx).
#pragma once

#include <platform/com.h>

#include <cstdint>

using LONG_PTR = intptr_t;

// Every renderer of the running graph has had end of stream; p1 S_OK.
constexpr long EC_COMPLETE = 0x01;
// The user ended playback.
constexpr long EC_USERABORT = 0x02;
// A stream stopped on an error; p1 its HRESULT, p2 the IUnknown of the
// filter whose stream it was (or 0), so a host of several streams in one
// graph can tell which one failed.
constexpr long EC_ERRORABORT = 0x03;
// A device went away (p2 0) or is available again (p2 1, a network source
// that connected again); p1 the filter's IUnknown.
constexpr long EC_DEVICE_LOST = 0x1F;
// ERROR_DEVICE_NOT_CONNECTED as an HRESULT: what a lost device amounts to.
constexpr HRESULT HRESULT_DEVICE_NOT_CONNECTED = static_cast<HRESULT>(0x8007048F);

inline constexpr IID IID_IMediaEventSink = {0x56A868A2, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMediaEvent = {0x56A868B6, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMediaEventEx = {0x56A868C0, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};

// Where filters post their events; the filter graph implements it. Safe to
// call from any thread, streaming threads included.
struct IMediaEventSink : IUnknown {
  static constexpr IID iid = IID_IMediaEventSink;
  using Parent = IUnknown;
  // The IUnknown in p1 of EC_DEVICE_LOST and in p2 of EC_ERRORABORT gets a
  // reference of the queue's own.
  virtual HRESULT Notify(long code, LONG_PTR p1, LONG_PTR p2) = 0;

 protected:
  ~IMediaEventSink() = default;
};

// The graph's event queue as the host sees it.
struct IMediaEvent : IUnknown {
  static constexpr IID iid = IID_IMediaEvent;
  using Parent = IUnknown;
  // Takes the oldest event off the queue, waiting up to msTimeout (INFINITE
  // for ever); E_ABORT when none came. Pass what it returns to
  // FreeEventParams.
  virtual HRESULT GetEvent(long* code, LONG_PTR* p1, LONG_PTR* p2, long msTimeout) = 0;
  // Waits up to msTimeout for the graph's run to complete or abort; *code is
  // EC_COMPLETE, EC_ERRORABORT or EC_USERABORT (how the last run ended, until
  // the next run), 0 with E_ABORT on timeout, 0 with VFW_E_WRONG_STATE when
  // the graph is stopped and its last run did not end. The event stays on
  // the queue for GetEvent.
  virtual HRESULT WaitForCompletion(long msTimeout, long* code) = 0;
  // Frees what an event from GetEvent carries (the filter reference of
  // EC_DEVICE_LOST and EC_ERRORABORT).
  virtual HRESULT FreeEventParams(long code, LONG_PTR p1, LONG_PTR p2) = 0;

 protected:
  ~IMediaEvent() = default;
};

// The interface hosts ask for by name; there is no window to notify here, so
// it adds nothing to IMediaEvent.
struct IMediaEventEx : IMediaEvent {
  static constexpr IID iid = IID_IMediaEventEx;
  using Parent = IMediaEvent;

 protected:
  ~IMediaEventEx() = default;
};
