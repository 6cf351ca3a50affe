// Pins, the connection points of filters, and the enumerators of pins and
// media types.
#pragma once

#include <platform/dshow/media_types.h>

struct IBaseFilter;
struct IEnumPins;
struct IEnumMediaTypes;

enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };

constexpr int MAX_PIN_NAME = 128;

struct PIN_INFO {
  IBaseFilter* pFilter;
  PIN_DIRECTION dir;
  WCHAR achName[MAX_PIN_NAME];
};
static_assert(offsetof(PIN_INFO, achName) == sizeof(void*) + 4);

inline constexpr IID IID_IPin = {0x56A86891, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IEnumPins = {0x56A86892, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IEnumMediaTypes = {0x89C31040, 0x846B, 0x11CE, {0x97, 0xD3, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};

// A connection point of a filter. Connections are made from the output pin:
// it picks a media type and hands it to the input pin's ReceiveConnection.
struct IPin : IUnknown {
  static constexpr IID iid = IID_IPin;
  using Parent = IUnknown;
  // On an output pin: connects to `receiver`, with `type` when given (it may
  // be partial: GUID_NULL fields match anything).
  virtual HRESULT Connect(IPin* receiver, const AM_MEDIA_TYPE* type) = 0;
  // On an input pin: accepts or refuses a connection the output offers.
  virtual HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) = 0;
  // Breaks this side of the connection; S_FALSE when not connected.
  virtual HRESULT Disconnect() = 0;
  // The pin at the other end, with a reference; VFW_E_NOT_CONNECTED.
  virtual HRESULT ConnectedTo(IPin** pin) = 0;
  // Copies the connection's type into a caller-owned record.
  virtual HRESULT ConnectionMediaType(AM_MEDIA_TYPE* type) = 0;
  // Fills the owning filter (with a reference), direction and name.
  virtual HRESULT QueryPinInfo(PIN_INFO* info) = 0;
  virtual HRESULT QueryDirection(PIN_DIRECTION* direction) = 0;
  // The pin's id in task memory.
  virtual HRESULT QueryId(LPWSTR* id) = 0;
  // S_OK when the pin would take the type, S_FALSE otherwise.
  virtual HRESULT QueryAccept(const AM_MEDIA_TYPE* type) = 0;
  // The types the pin proposes, in its order of preference.
  virtual HRESULT EnumMediaTypes(IEnumMediaTypes** enumerator) = 0;
  // Downstream notifications, sent by the upstream filter's streaming side.
  virtual HRESULT EndOfStream() = 0;
  // Between BeginFlush and EndFlush the pin refuses samples and lets go of
  // any it is waiting on.
  virtual HRESULT BeginFlush() = 0;
  virtual HRESULT EndFlush() = 0;
  // The samples that follow have times relative to tStart of the media and
  // are played at `rate`.
  virtual HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double rate) = 0;

 protected:
  ~IPin() = default;
};

struct IEnumPins : IUnknown {
  static constexpr IID iid = IID_IEnumPins;
  using Parent = IUnknown;
  virtual HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumPins** clone) = 0;

 protected:
  ~IEnumPins() = default;
};

// Hands out types from CreateMediaType; the caller frees each with
// DeleteMediaType.
struct IEnumMediaTypes : IUnknown {
  static constexpr IID iid = IID_IEnumMediaTypes;
  using Parent = IUnknown;
  virtual HRESULT Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumMediaTypes** clone) = 0;

 protected:
  ~IEnumMediaTypes() = default;
};
