// The filter graph on Linux: media types, filters, the graph, media control
// and the capture graph builder.
#pragma once

#include <platform/com.h>
#include <platform/win32.h>

// The 64-bit integer of positions and frame counts.
using __int64 = int64_t;

// A FOURCC-derived GUID: the FOURCC in Data1, the rest fixed.
constexpr GUID FourccGuid(DWORD fourcc) {
  return {fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

// Major types.
inline constexpr GUID MEDIATYPE_Video = {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID MEDIATYPE_Audio = {0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID MEDIATYPE_Stream = {0xE436EB83, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};

// Byte-stream subtypes (containers).
inline constexpr GUID MEDIASUBTYPE_Avi = {0xE436EB88, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID MEDIASUBTYPE_Asf = {0x3DB80F90, 0x9412, 0x11D1, {0xAD, 0xED, 0x00, 0x00, 0xF8, 0x75, 0x4B, 0x99}};
inline constexpr GUID MEDIASUBTYPE_MPEG1Video = {0xE436EB86, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID MEDIASUBTYPE_MPEG1VideoCD = {0xE436EB85, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID MEDIASUBTYPE_DssVideo = {0xA0AF4F81, 0xE163, 0x11D0, {0xBA, 0xD9, 0x00, 0x60, 0x97, 0x44, 0x11, 0x1A}};
inline constexpr GUID MEDIASUBTYPE_WAVE = {0xE436EB8B, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};

// Uncompressed video subtypes.
inline constexpr GUID MEDIASUBTYPE_RGB24 = {0xE436EB7D, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID MEDIASUBTYPE_RGB32 = {0xE436EB7E, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID MEDIASUBTYPE_YUY2 = FourccGuid(mmioFOURCC('Y', 'U', 'Y', '2'));
inline constexpr GUID MEDIASUBTYPE_UYVY = FourccGuid(mmioFOURCC('U', 'Y', 'V', 'Y'));
inline constexpr GUID MEDIASUBTYPE_NV12 = FourccGuid(mmioFOURCC('N', 'V', '1', '2'));
inline constexpr GUID MEDIASUBTYPE_I420 = FourccGuid(mmioFOURCC('I', '4', '2', '0'));
inline constexpr GUID MEDIASUBTYPE_IYUV = FourccGuid(mmioFOURCC('I', 'Y', 'U', 'V'));

// Format block types.
inline constexpr GUID FORMAT_VideoInfo = {0x05589F80, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
inline constexpr GUID FORMAT_VideoInfo2 = {0xF72A76A0, 0xEB0A, 0x11D0, {0xAC, 0xE4, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
inline constexpr GUID FORMAT_WaveFormatEx = {0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
inline constexpr GUID FORMAT_MPEGVideo = {0x05589F82, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
inline constexpr GUID FORMAT_MPEG2Video = {0xE06D80E3, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};
inline constexpr GUID FORMAT_None = {0x0F6417D6, 0xC318, 0x11D0, {0xA4, 0x3F, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

// Time formats of media seeking. TIME_FORMAT_NONE is GUID_NULL.
inline constexpr GUID TIME_FORMAT_NONE = GUID_NULL;
inline constexpr GUID TIME_FORMAT_FRAME = {0x7B785570, 0x8C82, 0x11CF, {0xBC, 0x0C, 0x00, 0xAA, 0x00, 0xAC, 0x74, 0xF6}};
inline constexpr GUID TIME_FORMAT_BYTE = {0x7B785572, 0x8C82, 0x11CF, {0xBC, 0x0C, 0x00, 0xAA, 0x00, 0xAC, 0x74, 0xF6}};
inline constexpr GUID TIME_FORMAT_SAMPLE = {0x7B785573, 0x8C82, 0x11CF, {0xBC, 0x0C, 0x00, 0xAA, 0x00, 0xAC, 0x74, 0xF6}};
inline constexpr GUID TIME_FORMAT_MEDIA_TIME = {0x7B785574, 0x8C82, 0x11CF, {0xBC, 0x0C, 0x00, 0xAA, 0x00, 0xAC, 0x74, 0xF6}};

struct VIDEOINFOHEADER {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  BITMAPINFOHEADER bmiHeader;
};
static_assert(sizeof(VIDEOINFOHEADER) == 88);
static_assert(offsetof(VIDEOINFOHEADER, AvgTimePerFrame) == 40);
static_assert(offsetof(VIDEOINFOHEADER, bmiHeader) == 48);

struct AM_MEDIA_TYPE {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  ULONG lSampleSize;
  GUID formattype;
  IUnknown* pUnk;
  ULONG cbFormat;
  BYTE* pbFormat;
};
static_assert(offsetof(AM_MEDIA_TYPE, formattype) == 44);
static_assert(offsetof(AM_MEDIA_TYPE, pUnk) == (sizeof(void*) == 8 ? 64 : 60));
static_assert(sizeof(AM_MEDIA_TYPE) == (sizeof(void*) == 8 ? 88 : 72));

struct CAUUID {
  ULONG cElems;
  GUID* pElems;
};
static_assert(offsetof(CAUUID, pElems) == sizeof(void*));

// Media types: copies live in task memory, the format block in its own
// task-memory block, and pUnk holds one reference.
// Copies `source` and its format block into new task memory, adding a
// reference to pUnk; null when out of memory.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source);
// Frees a type from CreateMediaType (or an enumerator): its format block, its
// pUnk reference and the record itself.
void DeleteMediaType(AM_MEDIA_TYPE* type);
// Deep-copies `source` into a caller-owned record.
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source);
// Frees what a record owns (format block, pUnk) and leaves it empty.
void FreeMediaType(AM_MEDIA_TYPE& type);

struct IBaseFilter;
struct IFilterGraph;
struct IPin;
struct IEnumPins;
struct IEnumMediaTypes;
struct IMediaSample;
struct IMemAllocator;
struct IReferenceClock;

enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };

constexpr int MAX_FILTER_NAME = 128;
constexpr int MAX_PIN_NAME = 128;

struct FILTER_INFO {
  WCHAR achName[MAX_FILTER_NAME];
  IFilterGraph* pGraph;
};
static_assert(offsetof(FILTER_INFO, pGraph) == 256);

struct PIN_INFO {
  IBaseFilter* pFilter;
  PIN_DIRECTION dir;
  WCHAR achName[MAX_PIN_NAME];
};
static_assert(offsetof(PIN_INFO, achName) == sizeof(void*) + 4);

enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };
using OAFilterState = LONG;

struct ALLOCATOR_PROPERTIES {
  LONG cBuffers;
  LONG cbBuffer;
  LONG cbAlign;
  LONG cbPrefix;
};

inline constexpr IID IID_IMediaFilter = {0x56A86899, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IBaseFilter = {0x56A86895, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IEnumFilters = {0x56A86893, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IFilterGraph = {0x56A8689F, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IGraphBuilder = {0x56A868A9, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMediaControl = {0x56A868B1, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMediaSeeking = {0x36B73880, 0xC2C8, 0x11CF, {0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x60}};
inline constexpr IID IID_IPin = {0x56A86891, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IEnumPins = {0x56A86892, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IEnumMediaTypes = {0x89C31040, 0x846B, 0x11CE, {0x97, 0xD3, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
inline constexpr IID IID_IReferenceClock = {0x56A86897, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMediaSample = {0x56A8689A, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMemAllocator = {0x56A8689C, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMemInputPin = {0x56A8689D, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IFileSourceFilter = {0x56A868A6, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr CLSID CLSID_FilterGraph = {0xE436EBB3, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr CLSID CLSID_CaptureGraphBuilder = {0xBF87B6E0, 0x8C27, 0x11D0, {0xB3, 0xF0, 0x00, 0xAA, 0x00, 0x37, 0x61, 0xC5}};
inline constexpr IID IID_ICaptureGraphBuilder = CLSID_CaptureGraphBuilder;
inline constexpr CLSID CLSID_NullRenderer = {0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
inline constexpr CLSID CLSID_Colour = {0x1643E180, 0x90F5, 0x11CE, {0x97, 0xD5, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};

// The graph's clock: 100-ns units since an arbitrary origin, never going back.
struct IReferenceClock : IUnknown {
  static constexpr IID iid = IID_IReferenceClock;
  using Parent = IUnknown;
  virtual HRESULT GetTime(REFERENCE_TIME* time) = 0;

 protected:
  ~IReferenceClock() = default;
};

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

// Seeking capabilities.
constexpr DWORD AM_SEEKING_CanSeekAbsolute = 0x1;
constexpr DWORD AM_SEEKING_CanSeekForwards = 0x2;
constexpr DWORD AM_SEEKING_CanSeekBackwards = 0x4;
constexpr DWORD AM_SEEKING_CanGetCurrentPos = 0x8;
constexpr DWORD AM_SEEKING_CanGetStopPos = 0x10;
constexpr DWORD AM_SEEKING_CanGetDuration = 0x20;
constexpr DWORD AM_SEEKING_CanPlayBackwards = 0x40;

// Positioning flags of SetPositions.
constexpr DWORD AM_SEEKING_NoPositioning = 0;
constexpr DWORD AM_SEEKING_AbsolutePositioning = 1;
constexpr DWORD AM_SEEKING_RelativePositioning = 2;
constexpr DWORD AM_SEEKING_IncrementalPositioning = 3;
constexpr DWORD AM_SEEKING_PositioningBitsMask = 3;
constexpr DWORD AM_SEEKING_SeekToKeyFrame = 4;
constexpr DWORD AM_SEEKING_ReturnTime = 8;

// Positions, time format and rate. Positions are in the time format in force
// (TIME_FORMAT_MEDIA_TIME, 100-ns units, by default).
struct IMediaSeeking : IUnknown {
  static constexpr IID iid = IID_IMediaSeeking;
  using Parent = IUnknown;
  virtual HRESULT GetCapabilities(DWORD* capabilities) = 0;
  // S_OK when all asked capabilities are there, S_FALSE when some are, E_FAIL
  // when none; *capabilities keeps those that are there.
  virtual HRESULT CheckCapabilities(DWORD* capabilities) = 0;
  virtual HRESULT IsFormatSupported(const GUID* format) = 0;
  virtual HRESULT QueryPreferredFormat(GUID* format) = 0;
  virtual HRESULT GetTimeFormat(GUID* format) = 0;
  virtual HRESULT IsUsingTimeFormat(const GUID* format) = 0;
  virtual HRESULT SetTimeFormat(const GUID* format) = 0;
  virtual HRESULT GetDuration(LONGLONG* duration) = 0;
  virtual HRESULT GetStopPosition(LONGLONG* stop) = 0;
  virtual HRESULT GetCurrentPosition(LONGLONG* current) = 0;
  virtual HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                    const GUID* sourceFormat) = 0;
  // Either pointer may be null; the flags say how each value is meant.
  virtual HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) = 0;
  virtual HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) = 0;
  virtual HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) = 0;
  virtual HRESULT SetRate(double rate) = 0;
  virtual HRESULT GetRate(double* rate) = 0;
  virtual HRESULT GetPreroll(LONGLONG* preroll) = 0;

 protected:
  ~IMediaSeeking() = default;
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

// Result codes of the filter graph.
constexpr HRESULT VFW_S_NO_MORE_ITEMS = 0x00040103;
constexpr HRESULT VFW_S_DUPLICATE_NAME = 0x0004022D;
constexpr HRESULT VFW_S_STATE_INTERMEDIATE = 0x00040237;
constexpr HRESULT VFW_S_NO_STOP_TIME = 0x00040270;
constexpr HRESULT VFW_E_INVALIDMEDIATYPE = static_cast<HRESULT>(0x80040200);
constexpr HRESULT VFW_E_NEED_OWNER = static_cast<HRESULT>(0x80040202);
constexpr HRESULT VFW_E_ALREADY_CONNECTED = static_cast<HRESULT>(0x80040204);
constexpr HRESULT VFW_E_NO_ACCEPTABLE_TYPES = static_cast<HRESULT>(0x80040207);
constexpr HRESULT VFW_E_INVALID_DIRECTION = static_cast<HRESULT>(0x80040208);
constexpr HRESULT VFW_E_NOT_CONNECTED = static_cast<HRESULT>(0x80040209);
constexpr HRESULT VFW_E_NO_ALLOCATOR = static_cast<HRESULT>(0x8004020A);
constexpr HRESULT VFW_E_NOT_COMMITTED = static_cast<HRESULT>(0x80040211);
constexpr HRESULT VFW_E_SIZENOTSET = static_cast<HRESULT>(0x80040212);
constexpr HRESULT VFW_E_BUFFERS_OUTSTANDING = static_cast<HRESULT>(0x80040214);
constexpr HRESULT VFW_E_NOT_FOUND = static_cast<HRESULT>(0x80040216);
constexpr HRESULT VFW_E_CANNOT_CONNECT = static_cast<HRESULT>(0x80040217);
constexpr HRESULT VFW_E_CANNOT_RENDER = static_cast<HRESULT>(0x80040218);
constexpr HRESULT VFW_E_NOT_STOPPED = static_cast<HRESULT>(0x80040224);
constexpr HRESULT VFW_E_WRONG_STATE = static_cast<HRESULT>(0x80040227);
constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = static_cast<HRESULT>(0x8004022A);
constexpr HRESULT VFW_E_CANNOT_LOAD_SOURCE_FILTER = static_cast<HRESULT>(0x80040241);
constexpr HRESULT VFW_E_SAMPLE_TIME_NOT_SET = static_cast<HRESULT>(0x80040249);
constexpr HRESULT VFW_E_DUPLICATE_NAME = static_cast<HRESULT>(0x8004025E);
constexpr HRESULT VFW_E_NOT_IN_GRAPH = static_cast<HRESULT>(0x8004025F);
constexpr HRESULT VFW_E_UNSUPPORTED_STREAM = static_cast<HRESULT>(0x80040265);
constexpr HRESULT HRESULT_FILE_NOT_FOUND = static_cast<HRESULT>(0x80070002);

// Registration of filters for intelligent connect and source probing
// (what the system registry holds on Windows).
constexpr DWORD MERIT_PREFERRED = 0x800000;
constexpr DWORD MERIT_NORMAL = 0x600000;
constexpr DWORD MERIT_UNLIKELY = 0x400000;
constexpr DWORD MERIT_DO_NOT_USE = 0x200000;

// A major type and subtype that a pin takes; a null pointer matches any.
struct REGPINTYPES {
  const GUID* clsMajorType;
  const GUID* clsMinorType;
};

enum class FilterRole {
  Transform,  // may be inserted between two pins by Connect
  Renderer,   // may end a chain built by Render
  Source,     // may be picked by AddSourceFilter
};

// Tells whether a source filter takes a file, from its path and its first
// bytes (`length` may be less than asked for, down to zero).
using FileProbe = bool (*)(LPCWSTR path, const BYTE* head, size_t length);

struct FilterRegistration {
  CLSID clsid;
  const WCHAR* name;  // the name the graph builder adds the filter under
  DWORD merit;
  FilterRole role;
  const REGPINTYPES* inputTypes;  // what its input pin takes (transforms, renderers)
  UINT inputTypeCount;
  FileProbe probe;  // sources only
};

// Registers a filter; filters of higher merit are tried first, equal merits
// in order of registration.
void RegisterFilter(const FilterRegistration& registration);

// Registers at load time from a filter's source file.
struct FilterRegistrationEntry {
  explicit FilterRegistrationEntry(const FilterRegistration& registration) { RegisterFilter(registration); }
};

// The test-pattern source: frames of a given subtype, size and rate with the
// frame index drawn into the picture and carried as the sample's media time.
inline constexpr CLSID CLSID_TestPatternSource = {0x6B1E7C20, 0x4C0E, 0x4E5A, {0x9C, 0x3B, 0x10, 0x2A, 0x11, 0x7E, 0x50, 0x01}};
inline constexpr IID IID_ITestPatternSource = {0x6B1E7C21, 0x4C0E, 0x4E5A, {0x9C, 0x3B, 0x10, 0x2A, 0x11, 0x7E, 0x50, 0x01}};

struct ITestPatternSource : IUnknown {
  static constexpr IID iid = IID_ITestPatternSource;
  using Parent = IUnknown;
  // Subtype MEDIASUBTYPE_RGB24 or MEDIASUBTYPE_YUY2; frameCount 0 runs
  // without end (and cannot seek). Only while the output is not connected.
  virtual HRESULT Configure(const GUID* subtype, LONG width, LONG height, REFERENCE_TIME timePerFrame,
                            LONGLONG frameCount) = 0;

 protected:
  ~ITestPatternSource() = default;
};

// Draws frame `index` of the test pattern into `image` (RGB24 bottom-up or
// YUY2 top-down, rows packed at the DIB stride). Returns false for another
// subtype or a buffer that is too small.
bool DrawTestPattern(const GUID& subtype, LONG width, LONG height, LONGLONG index, BYTE* image, size_t size);
// Reads back the index that DrawTestPattern coded into an RGB24 bottom-up
// image; -1 when the code is not there.
LONGLONG ReadTestPatternIndex(const BYTE* image, LONG width, LONG height);
