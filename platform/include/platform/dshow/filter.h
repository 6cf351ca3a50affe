// The interfaces every filter implements: its state machine and its pins.
#pragma once

#include <platform/dshow/clock.h>

struct IFilterGraph;
struct IPin;
struct IEnumPins;

constexpr int MAX_FILTER_NAME = 128;

struct FILTER_INFO {
  WCHAR achName[MAX_FILTER_NAME];
  IFilterGraph* pGraph;
};
static_assert(offsetof(FILTER_INFO, pGraph) == 256);

enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };
using OAFilterState = LONG;

inline constexpr IID IID_IMediaFilter = {0x56A86899, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IBaseFilter = {0x56A86895, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};

// The state machine every filter has.
struct IMediaFilter : IPersist {
  static constexpr IID iid = IID_IMediaFilter;
  using Parent = IPersist;
  virtual HRESULT Stop() = 0;
  virtual HRESULT Pause() = 0;
  // tStart: the graph clock's time that stream time zero corresponds to.
  virtual HRESULT Run(REFERENCE_TIME tStart) = 0;
  // VFW_S_STATE_INTERMEDIATE while a transition is still under way (a
  // renderer pausing has not received its first sample yet).
  virtual HRESULT GetState(DWORD milliseconds, FILTER_STATE* state) = 0;
  // The filter keeps its own reference to the clock; null takes it away.
  virtual HRESULT SetSyncSource(IReferenceClock* clock) = 0;
  virtual HRESULT GetSyncSource(IReferenceClock** clock) = 0;

 protected:
  ~IMediaFilter() = default;
};

struct IBaseFilter : IMediaFilter {
  static constexpr IID iid = IID_IBaseFilter;
  using Parent = IMediaFilter;
  // The pins, inputs and outputs, in the filter's own order.
  virtual HRESULT EnumPins(IEnumPins** enumerator) = 0;
  // The pin whose QueryId is `id`; VFW_E_NOT_FOUND when there is none.
  virtual HRESULT FindPin(LPCWSTR id, IPin** pin) = 0;
  // Fills the name and the graph (with a reference the caller releases).
  virtual HRESULT QueryFilterInfo(FILTER_INFO* info) = 0;
  // The graph tells the filter that it joined (graph set) or left (null); the
  // filter keeps the graph without a reference.
  virtual HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) = 0;

 protected:
  ~IBaseFilter() = default;
};
