// The filter graph, its builders and its media control.
#pragma once

#include <platform/dshow/filter.h>
#include <platform/dshow/pin.h>

inline constexpr IID IID_IEnumFilters = {0x56A86893, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IFilterGraph = {0x56A8689F, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IGraphBuilder = {0x56A868A9, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMediaControl = {0x56A868B1, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IFileSourceFilter = {0x56A868A6, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr CLSID CLSID_FilterGraph = {0xE436EBB3, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr CLSID CLSID_CaptureGraphBuilder = {0xBF87B6E0, 0x8C27, 0x11D0, {0xB3, 0xF0, 0x00, 0xAA, 0x00, 0x37, 0x61, 0xC5}};
inline constexpr IID IID_ICaptureGraphBuilder = CLSID_CaptureGraphBuilder;

struct IEnumFilters : IUnknown {
  static constexpr IID iid = IID_IEnumFilters;
  using Parent = IUnknown;
  virtual HRESULT Next(ULONG count, IBaseFilter** filters, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumFilters** clone) = 0;

 protected:
  ~IEnumFilters() = default;
};

struct IFilterGraph : IUnknown {
  static constexpr IID iid = IID_IFilterGraph;
  using Parent = IUnknown;
  // Adds a filter under a name unique in the graph; a taken name gets a
  // number appended and the result VFW_S_DUPLICATE_NAME.
  virtual HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) = 0;
  // Disconnects the filter's pins first; refused while the graph runs.
  virtual HRESULT RemoveFilter(IBaseFilter* filter) = 0;
  // Filters in the order they were added.
  virtual HRESULT EnumFilters(IEnumFilters** enumerator) = 0;
  virtual HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) = 0;
  // Connects two pins straight, with no filter in between.
  virtual HRESULT ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT Reconnect(IPin* pin) = 0;
  // Breaks one side of a connection (call it for both pins).
  virtual HRESULT Disconnect(IPin* pin) = 0;
  virtual HRESULT SetDefaultSyncSource() = 0;

 protected:
  ~IFilterGraph() = default;
};

struct IGraphBuilder : IFilterGraph {
  static constexpr IID iid = IID_IGraphBuilder;
  using Parent = IFilterGraph;
  // Connects straight when the pins agree on a type, otherwise through
  // registered transform filters that it adds to the graph. A failed attempt
  // leaves the graph as it was.
  virtual HRESULT Connect(IPin* output, IPin* input) = 0;
  // Connects an output pin to a registered renderer, through transforms.
  virtual HRESULT Render(IPin* output) = 0;
  // Adds the registered source filter that takes the file, under `name`
  // (the path when null), loaded with the file.
  virtual HRESULT AddSourceFilter(LPCWSTR fileName, LPCWSTR name, IBaseFilter** filter) = 0;

 protected:
  ~IGraphBuilder() = default;
};

struct IMediaControl : IUnknown {
  static constexpr IID iid = IID_IMediaControl;
  using Parent = IUnknown;
  virtual HRESULT Run() = 0;
  virtual HRESULT Pause() = 0;
  // Returns when no streaming thread is inside any filter of the graph.
  virtual HRESULT Stop() = 0;
  // Waits up to `milliseconds` for a transition to end; VFW_S_STATE_INTERMEDIATE
  // when it has not.
  virtual HRESULT GetState(LONG milliseconds, OAFilterState* state) = 0;

 protected:
  ~IMediaControl() = default;
};

// A source filter that reads a file.
struct IFileSourceFilter : IUnknown {
  static constexpr IID iid = IID_IFileSourceFilter;
  using Parent = IUnknown;
  virtual HRESULT Load(LPCWSTR fileName, const AM_MEDIA_TYPE* type) = 0;
  // The file name in task memory; `type` (may be null) gets a copy of the
  // output type.
  virtual HRESULT GetCurFile(LPWSTR* fileName, AM_MEDIA_TYPE* type) = 0;

 protected:
  ~IFileSourceFilter() = default;
};

struct ICaptureGraphBuilder : IUnknown {
  static constexpr IID iid = IID_ICaptureGraphBuilder;
  using Parent = IUnknown;
  virtual HRESULT SetFiltergraph(IGraphBuilder* graph) = 0;
  virtual HRESULT GetFiltergraph(IGraphBuilder** graph) = 0;

 protected:
  ~ICaptureGraphBuilder() = default;
};
