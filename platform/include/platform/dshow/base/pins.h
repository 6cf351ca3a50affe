// Base input and output pins: connection, pools, flushing and receiving.
#pragma once

#include <platform/dshow/base/base_filter.h>
#include <platform/dshow/base/media_type.h>
#include <platform/dshow/pin.h>
#include <platform/dshow/results.h>
#include <platform/dshow/samples.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

// A pin shares its filter's reference count.
class BasePin : public IPin {
 public:
  BasePin(BaseFilter* filter, PIN_DIRECTION direction, std::u16string name);
  virtual ~BasePin();
  BasePin(const BasePin&) = delete;
  BasePin& operator=(const BasePin&) = delete;

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT Disconnect() override;
  HRESULT ConnectedTo(IPin** pin) override;
  HRESULT ConnectionMediaType(AM_MEDIA_TYPE* type) override;
  HRESULT QueryPinInfo(PIN_INFO* info) override;
  HRESULT QueryDirection(PIN_DIRECTION* direction) override;
  HRESULT QueryId(LPWSTR* id) override;
  HRESULT QueryAccept(const AM_MEDIA_TYPE* type) override;
  HRESULT EnumMediaTypes(IEnumMediaTypes** enumerator) override;

  bool IsConnected() const { return peer_ != nullptr; }
  IPin* Peer() const { return peer_; }
  const MediaType& ConnectedType() const { return type_; }
  BaseFilter* Filter() const { return filter_; }
  PIN_DIRECTION Direction() const { return direction_; }
  const std::u16string& Name() const { return name_; }

  // Whether the pin takes the type (S_OK) or not (a failure).
  virtual HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) = 0;
  // The types the pin proposes, in order of preference.
  virtual std::vector<MediaType> ProposedTypes() { return {}; }
  // Stopped -> paused, and back to stopped; called by the filter.
  virtual HRESULT Active() { return S_OK; }
  virtual void Inactive() {}

 protected:
  // The connection is recorded; finish it or fail to have it undone.
  virtual HRESULT CompleteConnect(IPin*) { return S_OK; }
  // Called while disconnecting, before the peer is let go.
  virtual void BreakConnect() {}
  // Records the connection (peer referenced, type copied).
  void SetConnection(IPin* peer, const AM_MEDIA_TYPE& type);
  void ClearConnection();
  virtual void* QueryPinInterface(REFIID) { return nullptr; }

  BaseFilter* filter_;

 private:
  PIN_DIRECTION direction_;
  std::u16string name_;
  IPin* peer_ = nullptr;
  MediaType type_;
};

class BaseOutputPin : public BasePin {
 public:
  BaseOutputPin(BaseFilter* filter, std::u16string name);

  HRESULT Connect(IPin* receiver, const AM_MEDIA_TYPE* type) override;
  HRESULT ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return VFW_E_INVALID_DIRECTION; }
  HRESULT EndOfStream() override { return E_UNEXPECTED; }
  HRESULT BeginFlush() override { return E_UNEXPECTED; }
  HRESULT EndFlush() override { return E_UNEXPECTED; }
  HRESULT NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return E_UNEXPECTED; }

  HRESULT Active() override;
  void Inactive() override;

  // A free sample of the pin's pool; waits for one; fails once decommitted.
  HRESULT GetDeliveryBuffer(IMediaSample** sample);
  // Makes the pin's pool hold at least `buffers` samples, for a filter that
  // keeps several at once; while connected and stopped, before the pool is
  // in use.
  HRESULT ReservePoolSamples(LONG buffers);
  // Sending downstream, on the streaming thread.
  HRESULT Deliver(IMediaSample* sample);
  HRESULT DeliverEndOfStream();
  HRESULT DeliverBeginFlush();
  HRESULT DeliverEndFlush();
  HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

 protected:
  // The pool for the connected type: false when the pin brings no pool of
  // its own (it passes on samples of another pool).
  virtual bool DecideBufferSize(const AM_MEDIA_TYPE& type, ALLOCATOR_PROPERTIES& properties);
  // The pool that DecideBufferSize's properties are set on: by default one
  // of memory blocks; a pin whose samples carry memory of their own brings
  // its own kind.
  virtual IMemAllocator* CreatePool();
  HRESULT CompleteConnect(IPin* receiver) override;
  void BreakConnect() override;

 private:
  HRESULT TryConnection(IPin* receiver, const AM_MEDIA_TYPE& type);
  IMemInputPin* receiver_ = nullptr;
  IMemAllocator* pool_ = nullptr;
};

class BaseInputPin : public BasePin, public IMemInputPin {
 public:
  BaseInputPin(BaseFilter* filter, std::u16string name);

  HRESULT QueryInterface(REFIID riid, void** ppv) override { return BasePin::QueryInterface(riid, ppv); }
  ULONG AddRef() override { return BasePin::AddRef(); }
  ULONG Release() override { return BasePin::Release(); }

  HRESULT Connect(IPin*, const AM_MEDIA_TYPE*) override { return VFW_E_INVALID_DIRECTION; }
  HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  HRESULT GetAllocator(IMemAllocator**) override { return VFW_E_NO_ALLOCATOR; }
  HRESULT NotifyAllocator(IMemAllocator*, BOOL) override { return S_OK; }
  // Refuses samples while stopped or flushing, else OnReceive under the
  // pin's streaming lock.
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT ReceiveCanBlock() override { return S_FALSE; }

  HRESULT Active() override;
  // Returns once no thread is inside Receive; the filter has already made
  // any waiting thread leave.
  void Inactive() override;
  bool Flushing() const { return flushing_.load(); }

 protected:
  virtual HRESULT OnReceive(IMediaSample* sample) = 0;
  // Passed on downstream by the filters that have an output.
  virtual HRESULT OnEndOfStream() { return S_OK; }
  virtual HRESULT OnBeginFlush() { return S_OK; }
  virtual HRESULT OnEndFlush() { return S_OK; }
  virtual HRESULT OnNewSegment(REFERENCE_TIME, REFERENCE_TIME, double) { return S_OK; }
  void* QueryPinInterface(REFIID riid) override;

 private:
  std::mutex streamLock_;
  std::atomic<bool> flushing_{false};
};
