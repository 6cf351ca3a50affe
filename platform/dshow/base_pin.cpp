/*
 * Connects pins and carries samples from an output to an input. Connect settles on a media type,
 * then both sides record the peer and the type, and the output makes a pool and offers it to the
 * receiver. While streaming, samples travel through the receiver's IMemInputPin, whereas end of
 * stream, flushes and segments go through the peer's IPin. Connections change only while the
 * filter is stopped, under its lock; an input's Receive calls are serialised by a separate stream
 * lock, so that streaming does not hold up state changes.
 */
#include "media_type_enumerator.h"

#include <platform/com_ptr.h>
#include <platform/dshow_base.h>

#include <algorithm>

// BasePin

BasePin::BasePin(BaseFilter* filter, PIN_DIRECTION direction, std::u16string name)
    : filter_(filter), direction_(direction), name_(std::move(name)) {}

BasePin::~BasePin() {
  SafeRelease(peer_);
}

HRESULT BasePin::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid == IID_IUnknown || riid == IID_IPin)
    *ppv = static_cast<IPin*>(this);
  else
    *ppv = QueryPinInterface(riid);
  if (!*ppv) return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

// A pin has no count of its own: a reference to it keeps the whole filter alive, and the pin lives
// as long as the filter does.
ULONG BasePin::AddRef() {
  return filter_->AddRef();
}

ULONG BasePin::Release() {
  return filter_->Release();
}

// Overwrites peer_ without releasing it, so the pin must be unconnected. The reference taken here
// is given back by ClearConnection.
void BasePin::SetConnection(IPin* peer, const AM_MEDIA_TYPE& type) {
  peer->AddRef();
  peer_ = peer;
  type_ = MediaType(type);
}

void BasePin::ClearConnection() {
  SafeRelease(peer_);
  type_.Clear();
}

HRESULT BasePin::Disconnect() {
  std::lock_guard guard(filter_->Lock());
  if (filter_->State() != State_Stopped) return VFW_E_NOT_STOPPED;
  if (!peer_) return S_FALSE;
  // Runs while the peer and the type are still set, so an override can still use them.
  BreakConnect();
  ClearConnection();
  return S_OK;
}

HRESULT BasePin::ConnectedTo(IPin** pin) {
  if (!pin) return E_POINTER;
  std::lock_guard guard(filter_->Lock());
  *pin = peer_;
  if (!peer_) return VFW_E_NOT_CONNECTED;
  peer_->AddRef();
  return S_OK;
}

HRESULT BasePin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  std::lock_guard guard(filter_->Lock());
  if (!peer_) {
    *type = AM_MEDIA_TYPE{};
    return VFW_E_NOT_CONNECTED;
  }
  return CopyMediaType(type, &type_.get());
}

HRESULT BasePin::QueryPinInfo(PIN_INFO* info) {
  if (!info) return E_POINTER;
  *info = PIN_INFO{};
  info->pFilter = filter_;
  filter_->AddRef();
  info->dir = direction_;
  const size_t n = std::min<size_t>(name_.size(), MAX_PIN_NAME - 1);
  std::copy_n(name_.begin(), n, info->achName);
  return S_OK;
}

HRESULT BasePin::QueryDirection(PIN_DIRECTION* direction) {
  if (!direction) return E_POINTER;
  *direction = direction_;
  return S_OK;
}

HRESULT BasePin::QueryId(LPWSTR* id) {
  if (!id) return E_POINTER;
  *id = static_cast<LPWSTR>(CoTaskMemAlloc((name_.size() + 1) * sizeof(WCHAR)));
  if (!*id) return E_OUTOFMEMORY;
  std::copy(name_.begin(), name_.end(), *id);
  (*id)[name_.size()] = 0;
  return S_OK;
}

HRESULT BasePin::QueryAccept(const AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  // Whatever the reason for a refusal, the answer is S_FALSE, which passes SUCCEEDED: callers must
  // compare with S_OK.
  return SUCCEEDED(CheckMediaType(*type)) ? S_OK : S_FALSE;
}

HRESULT BasePin::EnumMediaTypes(IEnumMediaTypes** enumerator) {
  if (!enumerator) return E_POINTER;
  std::vector<MediaType> types;
  {
    // Only building the list needs the lock; the enumerator then owns its types and later changes
    // in the filter do not reach it.
    std::lock_guard guard(filter_->Lock());
    types = ProposedTypes();
  }
  *enumerator = new (std::nothrow) MediaTypeEnumerator(std::move(types));
  return *enumerator ? S_OK : E_OUTOFMEMORY;
}

// BaseOutputPin

BaseOutputPin::BaseOutputPin(BaseFilter* filter, std::u16string name)
    : BasePin(filter, PINDIR_OUTPUT, std::move(name)) {}

namespace {

bool FullySpecified(const AM_MEDIA_TYPE& type) {
  return !(type.majortype == GUID_NULL) && !(type.subtype == GUID_NULL) && !(type.formattype == GUID_NULL);
}

// The types an enumerator offers that match `partial` (all when null).
void AppendTypes(IPin* pin, const AM_MEDIA_TYPE* partial, std::vector<MediaType>& types) {
  IEnumMediaTypes* enumerator = nullptr;
  if (FAILED(pin->EnumMediaTypes(&enumerator)) || !enumerator) return;
  AM_MEDIA_TYPE* type = nullptr;
  while (enumerator->Next(1, &type, nullptr) == S_OK && type) {
    // The copy lets the enumerator's own structure be freed at once, whether or not the type is
    // kept.
    MediaType held(*type);
    DeleteMediaType(type);
    if (!partial || held.Matches(*partial)) types.push_back(std::move(held));
  }
  enumerator->Release();
}

}  // namespace

HRESULT BaseOutputPin::Connect(IPin* receiver, const AM_MEDIA_TYPE* type) {
  if (!receiver) return E_POINTER;
  std::lock_guard guard(filter_->Lock());
  if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
  if (filter_->State() != State_Stopped) return VFW_E_NOT_STOPPED;
  PIN_DIRECTION direction;
  if (FAILED(receiver->QueryDirection(&direction)) || direction != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
  PIN_INFO info = {};
  if (SUCCEEDED(receiver->QueryPinInfo(&info))) {
    ComPtr<IBaseFilter> owner(info.pFilter);
    // The input's side of the connection would need the lock held here.
    if (owner.get() == static_cast<IBaseFilter*>(filter_)) return VFW_E_CANNOT_CONNECT;
  }

  // A complete type is tried alone, with no fallback. A partial one, say with a major type but no
  // subtype, only filters the candidates below.
  if (type && FullySpecified(*type)) return TryConnection(receiver, *type);
  // Our own preferences first, then the receiver's.
  std::vector<MediaType> candidates;
  for (MediaType& proposed : ProposedTypes())
    if (!type || proposed.Matches(*type)) candidates.push_back(proposed);
  AppendTypes(receiver, type, candidates);
  // The first type that both sides accept wins, so the order of the candidates is the order of
  // preference.
  for (const MediaType& candidate : candidates)
    if (SUCCEEDED(TryConnection(receiver, candidate.get()))) return S_OK;
  return VFW_E_NO_ACCEPTABLE_TYPES;
}

HRESULT BaseOutputPin::TryConnection(IPin* receiver, const AM_MEDIA_TYPE& type) {
  if (FAILED(CheckMediaType(type))) return VFW_E_TYPE_NOT_ACCEPTED;
  // Recorded before the receiver is asked, because CompleteConnect reads the type from here and
  // the receiver may query this pin during the call.
  SetConnection(receiver, type);
  HRESULT hr = receiver->ReceiveConnection(this, &type);
  if (SUCCEEDED(hr)) {
    hr = CompleteConnect(receiver);
    if (SUCCEEDED(hr)) return S_OK;
    // The receiver had already accepted, so both sides are undone. The pin ends up unconnected, as
    // the next candidate needs it to be.
    BreakConnect();
    receiver->Disconnect();
  }
  ClearConnection();
  return hr;
}

// Takes the larger of the two sizes the type states, and at least one byte. A sample size of 0
// with a biSizeImage of 921600 asks for 3 buffers of 921600 bytes, aligned to 16, without a
// prefix.
bool BaseOutputPin::DecideBufferSize(const AM_MEDIA_TYPE& type, ALLOCATOR_PROPERTIES& properties) {
  LONG size = static_cast<LONG>(type.lSampleSize);
  if (const VIDEOINFOHEADER* format = VideoInfoOf(type))
    size = std::max<LONG>(size, static_cast<LONG>(format->bmiHeader.biSizeImage));
  properties = {3, size > 0 ? size : 1, 16, 0};
  return true;
}

IMemAllocator* BaseOutputPin::CreatePool() {
  return CreateMemoryPool();
}

HRESULT BaseOutputPin::CompleteConnect(IPin* receiver) {
  HRESULT hr = receiver->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&receiver_));
  // This and the later early returns leave receiver_ and pool_ as they are; TryConnection calls
  // BreakConnect to release them.
  if (FAILED(hr)) return hr;
  ALLOCATOR_PROPERTIES wanted = {};
  // An override that returns false means no pool: the receiver is then notified with null, Active
  // has nothing to commit and GetDeliveryBuffer fails.
  if (DecideBufferSize(ConnectedType().get(), wanted)) {
    pool_ = CreatePool();
    if (!pool_) return E_OUTOFMEMORY;
    ALLOCATOR_PROPERTIES actual = {};
    hr = pool_->SetProperties(&wanted, &actual);
    if (FAILED(hr)) return hr;
  }
  return receiver_->NotifyAllocator(pool_, FALSE);
}

void BaseOutputPin::BreakConnect() {
  SafeRelease(receiver_);
  SafeRelease(pool_);
}

HRESULT BaseOutputPin::Active() {
  return pool_ ? pool_->Commit() : S_OK;
}

void BaseOutputPin::Inactive() {
  if (pool_) pool_->Decommit();
}

HRESULT BaseOutputPin::GetDeliveryBuffer(IMediaSample** sample) {
  if (!sample) return E_POINTER;
  *sample = nullptr;
  if (!pool_) return VFW_E_NO_ALLOCATOR;
  return pool_->GetBuffer(sample, nullptr, nullptr, 0);
}

HRESULT BaseOutputPin::ReservePoolSamples(LONG buffers) {
  if (!pool_) return VFW_E_NO_ALLOCATOR;
  ALLOCATOR_PROPERTIES properties = {};
  HRESULT hr = pool_->GetProperties(&properties);
  // The pool only grows: with 3 buffers, asking for 5 sets 5, while asking for 2 changes nothing
  // and returns success.
  if (FAILED(hr) || properties.cBuffers >= buffers) return hr;
  properties.cBuffers = buffers;
  ALLOCATOR_PROPERTIES actual = {};
  return pool_->SetProperties(&properties, &actual);
}

HRESULT BaseOutputPin::Deliver(IMediaSample* sample) {
  return receiver_ ? receiver_->Receive(sample) : VFW_E_NOT_CONNECTED;
}

HRESULT BaseOutputPin::DeliverEndOfStream() {
  return Peer() ? Peer()->EndOfStream() : VFW_E_NOT_CONNECTED;
}

HRESULT BaseOutputPin::DeliverBeginFlush() {
  return Peer() ? Peer()->BeginFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT BaseOutputPin::DeliverEndFlush() {
  return Peer() ? Peer()->EndFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT BaseOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  return Peer() ? Peer()->NewSegment(start, stop, rate) : VFW_E_NOT_CONNECTED;
}

// BaseInputPin

BaseInputPin::BaseInputPin(BaseFilter* filter, std::u16string name) : BasePin(filter, PINDIR_INPUT, std::move(name)) {}

void* BaseInputPin::QueryPinInterface(REFIID riid) {
  // No reference is added here, as QueryInterface does that for whatever pointer comes back.
  return riid == IID_IMemInputPin ? static_cast<IMemInputPin*>(this) : nullptr;
}

HRESULT BaseInputPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
  if (!connector || !type) return E_POINTER;
  // This is the input filter's lock, taken while the connecting output holds its own filter's.
  // Connect refuses two pins of one filter for that reason.
  std::lock_guard guard(filter_->Lock());
  if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
  if (filter_->State() != State_Stopped) return VFW_E_NOT_STOPPED;
  if (FAILED(CheckMediaType(*type))) return VFW_E_TYPE_NOT_ACCEPTED;
  SetConnection(connector, *type);
  HRESULT hr = CompleteConnect(connector);
  if (FAILED(hr)) {
    BreakConnect();
    ClearConnection();
  }
  return hr;
}

HRESULT BaseInputPin::Active() {
  // A flush that was begun but not ended before the stop would otherwise have the next run's
  // samples refused.
  flushing_ = false;
  return S_OK;
}

void BaseInputPin::Inactive() {
  // Taking the lock and dropping it waits for a Receive in progress to return. Stop does this
  // while holding the filter's lock, so OnReceive must not wait for that lock, or neither thread
  // would get on.
  std::lock_guard barrier(streamLock_);
}

HRESULT BaseInputPin::Receive(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  std::lock_guard guard(streamLock_);
  // Tested inside the stream lock, so a call that waited here during a stop sees the new state and
  // does not reach OnReceive.
  if (filter_->State() == State_Stopped) return VFW_E_WRONG_STATE;
  if (flushing_) return S_FALSE;
  return OnReceive(sample);
}

HRESULT BaseInputPin::EndOfStream() {
  if (flushing_) return S_FALSE;
  return OnEndOfStream();
}

HRESULT BaseInputPin::BeginFlush() {
  // Set without the stream lock, which a blocked Receive may be holding. Raising the flag first
  // turns new samples away before OnBeginFlush starts its work.
  flushing_ = true;
  return OnBeginFlush();
}

HRESULT BaseInputPin::EndFlush() {
  HRESULT hr = OnEndFlush();
  // Lowered only after OnEndFlush, so no new sample enters while the derived pin is still
  // finishing the flush.
  flushing_ = false;
  return hr;
}

HRESULT BaseInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  return OnNewSegment(start, stop, rate);
}
