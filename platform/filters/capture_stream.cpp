/*
 * Gives a capture source's output pin a list of formats to choose from and keeps the chosen one in
 * current_, the only type the pin proposes and the one it checks others against. SetFormat
 * completes a request from the matching capability, stores it while the filter is stopped, and
 * then has ReconnectDownstream renegotiate an existing connection. That function keeps the
 * transforms behind the pin if they take the new type, and otherwise lets the graph build the row
 * again. If this fails too, the caller's restore callback brings the former format back before the
 * old connection is retried.
 */
#include "capture_stream.h"

#include "../dshow/filter_registry.h"

#include <algorithm>
#include <cstring>

CaptureCapability MakeCapability(const GUID& subtype, DWORD compression, WORD bitCount, LONG width, LONG height,
                                 DWORD sizeImage, REFERENCE_TIME minInterval, REFERENCE_TIME maxInterval) {
  VIDEOINFOHEADER format = {};
  format.rcSource = {0, 0, width, height};
  format.rcTarget = format.rcSource;
  format.AvgTimePerFrame = minInterval;
  // Computed in double because the product can exceed 32 bits, and capped before the cast. For
  // 614400 bytes every 400000 units of 100 ns: 614400 * 8 * 1e7 / 400000 = 122880000 bits per
  // second.
  format.dwBitRate = static_cast<DWORD>(std::min<double>(0xFFFFFFFF, sizeImage * 8.0 * 1e7 / minInterval));
  BITMAPINFOHEADER& bih = format.bmiHeader;
  bih.biSize = sizeof(BITMAPINFOHEADER);
  bih.biWidth = width;
  bih.biHeight = height;
  bih.biPlanes = 1;
  bih.biBitCount = bitCount;
  bih.biCompression = compression;
  bih.biSizeImage = sizeImage;
  CaptureCapability capability{MediaType(MEDIATYPE_Video, subtype, format), {}};
  // Every frame of a format has the same size, but for Motion JPEG.
  capability.type.get().bFixedSizeSamples = !(subtype == MEDIASUBTYPE_MJPG);
  capability.type.get().lSampleSize = sizeImage;
  VIDEO_STREAM_CONFIG_CAPS& caps = capability.caps;
  caps.guid = FORMAT_VideoInfo;
  caps.VideoStandard = AnalogVideo_None;
  caps.InputSize = caps.MinCroppingSize = caps.MaxCroppingSize = {width, height};
  caps.MinOutputSize = caps.MaxOutputSize = {width, height};
  caps.CropGranularityX = caps.CropGranularityY = caps.OutputGranularityX = caps.OutputGranularityY = 1;
  caps.CropAlignX = caps.CropAlignY = 1;
  caps.MinFrameInterval = minInterval;
  caps.MaxFrameInterval = maxInterval;
  // The longest frame interval gives the lowest bit rate, so the minimum divides by maxInterval
  // and the maximum by minInterval.
  caps.MinBitsPerSecond = static_cast<LONG>(std::min<double>(0x7FFFFFFF, sizeImage * 8.0 * 1e7 / maxInterval));
  caps.MaxBitsPerSecond = static_cast<LONG>(std::min<double>(0x7FFFFFFF, sizeImage * 8.0 * 1e7 / minInterval));
  return capability;
}

CaptureStream::CaptureStream(BaseFilter* filter, std::u16string name) : SourceStream(filter, std::move(name)) {}

void CaptureStream::SetCapabilities(std::vector<CaptureCapability> capabilities) {
  capabilities_ = std::move(capabilities);
  // The first capability is the default format. An empty list leaves current_ as it was.
  if (!capabilities_.empty()) current_ = capabilities_.front().type;
}

void* CaptureStream::QueryPinInterface(REFIID riid) {
  if (riid == IID_IAMStreamConfig) return static_cast<IAMStreamConfig*>(this);
  if (riid == IID_ISpecifyPropertyPages) return static_cast<ISpecifyPropertyPages*>(this);
  return SourceStream::QueryPinInterface(riid);
}

// Takes only subtype, size and frame interval from the request; everything else comes from the
// capability, so a caller's bit rate or image size has no effect. The first capability with the
// same subtype and size decides the outcome.
bool CaptureStream::Normalise(const AM_MEDIA_TYPE& type, MediaType* normalised) const {
  const VIDEOINFOHEADER* asked = VideoInfoOf(type);
  if (!(type.majortype == MEDIATYPE_Video) || !asked) return false;
  for (const CaptureCapability& capability : capabilities_) {
    const VIDEOINFOHEADER* own = capability.type.VideoInfo();
    if (!(capability.type.get().subtype == type.subtype) || own->bmiHeader.biWidth != asked->bmiHeader.biWidth ||
        own->bmiHeader.biHeight != asked->bmiHeader.biHeight)
      continue;
    // An interval of zero means no preference and becomes the shortest one, the highest frame
    // rate. With limits of 333333 and 2000000, a request for 400000 is kept and one for 3000000 is
    // refused.
    REFERENCE_TIME interval = asked->AvgTimePerFrame ? asked->AvgTimePerFrame : capability.caps.MinFrameInterval;
    if (interval < capability.caps.MinFrameInterval || interval > capability.caps.MaxFrameInterval) return false;
    VIDEOINFOHEADER format = *own;
    format.AvgTimePerFrame = interval;
    format.dwBitRate =
        static_cast<DWORD>(std::min<double>(0xFFFFFFFF, format.bmiHeader.biSizeImage * 8.0 * 1e7 / interval));
    *normalised = MediaType(MEDIATYPE_Video, type.subtype, format);
    normalised->get().bFixedSizeSamples = capability.type.get().bFixedSizeSamples;
    normalised->get().lSampleSize = capability.type.get().lSampleSize;
    return true;
  }
  return false;
}

HRESULT CaptureStream::SetFormat(AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  MediaType wanted;
  if (!Normalise(*type, &wanted)) return VFW_E_INVALIDMEDIATYPE;
  MediaType previous;
  {
    std::lock_guard guard(filter_->Lock());
    if (filter_->State() != State_Stopped) return VFW_E_NOT_STOPPED;
    // FormatChanged can refuse the format; current_ is still untouched then, so there is nothing
    // to undo.
    HRESULT hr = FormatChanged(wanted);
    if (FAILED(hr)) return hr;
    previous = current_;
    current_ = wanted;
    if (!IsConnected()) return S_OK;
  }
  // The graph's lock comes before the filter's: reconnect without ours.
  return ReconnectDownstream(*this, [&] {
    // Runs inside ReconnectDownstream, which is called without the filter's lock, so the lock is
    // taken again here.
    std::lock_guard guard(filter_->Lock());
    current_ = previous;
    FormatChanged(previous);
  });
}

HRESULT CaptureStream::GetFormat(AM_MEDIA_TYPE** type) {
  if (!type) return E_POINTER;
  std::lock_guard guard(filter_->Lock());
  *type = CreateMediaType(&current_.get());
  return *type ? S_OK : E_OUTOFMEMORY;
}

HRESULT CaptureStream::GetNumberOfCapabilities(int* count, int* size) {
  if (!count || !size) return E_POINTER;
  *count = static_cast<int>(capabilities_.size());
  *size = sizeof(VIDEO_STREAM_CONFIG_CAPS);
  return S_OK;
}

HRESULT CaptureStream::GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) {
  if (!type || !caps) return E_POINTER;
  if (index < 0) return E_INVALIDARG;
  // An index past the end gives S_FALSE rather than an error, so a caller can count up until it
  // sees that.
  if (static_cast<size_t>(index) >= capabilities_.size()) return S_FALSE;
  *type = CreateMediaType(&capabilities_[index].type.get());
  if (!*type) return E_OUTOFMEMORY;
  std::memcpy(caps, &capabilities_[index].caps, sizeof(VIDEO_STREAM_CONFIG_CAPS));
  return S_OK;
}

HRESULT CaptureStream::GetPages(CAUUID* pages) {
  return FillPages(pages, &CLSID_StreamFormatPage, 1);
}

HRESULT CaptureStream::CheckMediaType(const AM_MEDIA_TYPE& type) {
  const VIDEOINFOHEADER* theirs = VideoInfoOf(type);
  const VIDEOINFOHEADER* ours = current_.VideoInfo();
  if (!(type.majortype == MEDIATYPE_Video) || !(type.subtype == current_.get().subtype) || !theirs || !ours)
    return VFW_E_TYPE_NOT_ACCEPTED;
  const BITMAPINFOHEADER& a = theirs->bmiHeader;
  const BITMAPINFOHEADER& b = ours->bmiHeader;
  // Frame interval and image size are not compared, so a type that differs only in frame rate is
  // accepted.
  const bool same = a.biWidth == b.biWidth && a.biHeight == b.biHeight && a.biCompression == b.biCompression &&
                    a.biBitCount == b.biBitCount;
  return same ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

std::vector<MediaType> CaptureStream::ProposedTypes() {
  // Offering the current type alone makes a reconnection without a given type settle on what
  // SetFormat just stored.
  return {current_};
}

namespace {

// Whether intelligent connect may have put the filter in.
bool IsInsertedTransform(IBaseFilter* filter) {
  CLSID clsid = GUID_NULL;
  if (FAILED(filter->GetClassID(&clsid))) return false;
  const std::vector<FilterRegistration> transforms = RegisteredFilters(FilterRole::Transform);
  // The test is by class id alone, so a registered transform that the application added itself
  // matches as well.
  return std::any_of(transforms.begin(), transforms.end(),
                     [&](const FilterRegistration& registration) { return registration.clsid == clsid; });
}

ComPtr<IBaseFilter> OwnerOf(IPin* pin) {
  PIN_INFO info = {};
  if (FAILED(pin->QueryPinInfo(&info))) return nullptr;
  // Takes over the reference that QueryPinInfo adds to the filter.
  return ComPtr<IBaseFilter>(info.pFilter);
}

// The filter's connected output pin, if it has one.
ComPtr<IPin> ConnectedOutput(IBaseFilter* filter) {
  ComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(pins.put()))) return nullptr;
  ComPtr<IPin> pin;
  while (pins->Next(1, pin.put(), nullptr) == S_OK) {
    PIN_DIRECTION direction;
    ComPtr<IPin> peer;
    if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == PINDIR_OUTPUT &&
        SUCCEEDED(pin->ConnectedTo(peer.put())))
      return pin;
  }
  return nullptr;
}

}  // namespace

HRESULT ReconnectDownstream(BasePin& output, const std::function<void()>& restore) {
  ComPtr<IPin> peer;
  HRESULT hr = output.ConnectedTo(peer.put());
  if (FAILED(hr)) return hr;
  FILTER_INFO info = {};
  output.Filter()->QueryFilterInfo(&info);
  ComPtr<IFilterGraph> graph(info.pGraph);
  ComPtr<IGraphBuilder> builder = graph.As<IGraphBuilder>();
  if (!builder) {  // pins joined outside a graph: connect them straight again
    output.Disconnect();
    peer->Disconnect();
    hr = output.Connect(peer.get(), nullptr);
    if (FAILED(hr)) {
      // The old format has to be back before the retry, or the pin would offer the refused one
      // again. The first failure is still what the caller gets.
      restore();
      output.Connect(peer.get(), nullptr);
    }
    return hr;
  }

  // The row of transforms that intelligent connect put behind the pin, hop
  // by hop; `end` is the input after them.
  struct Hop {
    ComPtr<IPin> from, to;
  };
  // For capture, decoder, renderer this ends up as two hops, capture to decoder and decoder to
  // renderer, with the decoder in `inserted` and the renderer's input as `end`. Without transforms
  // there is one hop and `end` is the peer.
  std::vector<Hop> hops = {{ComPtr<IPin>::Retain(&output), peer}};
  std::vector<ComPtr<IBaseFilter>> inserted;
  for (ComPtr<IBaseFilter> next = OwnerOf(peer.get()); next && IsInsertedTransform(next.get());
       next = OwnerOf(hops.back().to.get())) {
    ComPtr<IPin> through = ConnectedOutput(next.get());
    // A transform with nothing connected behind it ends the row, and its own input is then `end`.
    if (!through) break;
    ComPtr<IPin> to;
    hr = through->ConnectedTo(to.put());
    if (FAILED(hr)) return hr;
    inserted.push_back(next);
    hops.push_back({through, to});
  }
  const ComPtr<IPin> end = hops.back().to;
  auto disconnect = [&](const Hop& hop) {
    // The graph's Disconnect breaks only the pin it is given, so both ends need a call.
    graph->Disconnect(hop.from.get());
    graph->Disconnect(hop.to.get());
  };

  // The transforms stay when each takes the new type in turn: a decoder keeps
  // its settings and whoever holds it keeps a filter of the graph.
  hr = S_OK;
  // Goes from the source downwards, because a transform can offer output types only once its input
  // has the new type.
  for (const Hop& hop : hops) {
    disconnect(hop);
    if (FAILED(hr = graph->ConnectDirect(hop.from.get(), hop.to.get(), nullptr))) break;
  }
  if (FAILED(hr)) {
    // Otherwise intelligent connect builds the row again.
    for (const Hop& hop : hops) disconnect(hop);
    // The old transforms leave the graph first, so the new row is not built beside them.
    for (const ComPtr<IBaseFilter>& filter : inserted) graph->RemoveFilter(filter.get());
    hr = builder->Connect(&output, end.get());
    // Even when the old format connects again, hr keeps the failure, so the caller learns that the
    // new format was not taken.
    if (FAILED(hr)) {
      restore();
      builder->Connect(&output, end.get());
    }
  }
  // A filter takes its input's new type through to its output only when that
  // connects again (a pass-through filter's output has its input's type).
  ComPtr<IBaseFilter> last = OwnerOf(end.get());
  // Skipped when the last filter has no connected output, as with a renderer. The result of this
  // reconnection does not change hr.
  if (ComPtr<IPin> through = last ? ConnectedOutput(last.get()) : nullptr; through) {
    ComPtr<IPin> next;
    through->ConnectedTo(next.put());
    graph->Disconnect(through.get());
    graph->Disconnect(next.get());
    builder->Connect(through.get(), next.get());
  }
  return hr;
}
