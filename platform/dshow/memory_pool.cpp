#include <platform/dshow/block_exchange.h>
#include <platform/dshow_base.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

namespace {

class MemoryPool;

// A sample of a pool. Its reference count starts at one when the pool hands
// it out; at zero it goes back to the pool instead of being deleted. Each
// sample owns its block, which a consumer may exchange for one of its own.
class PooledSample final : public IMediaSample, public IBlockExchange {
 public:
  PooledSample(MemoryPool* pool, BYTE* block, LONG prefix, LONG size, size_t alignment)
      : pool_(pool), block_(block), prefix_(prefix), size_(size), alignment_(alignment) {}
  ~PooledSample() { std::free(block_); }
  PooledSample(const PooledSample&) = delete;
  PooledSample& operator=(const PooledSample&) = delete;

  void Prepare() {
    refCount_.store(1);
    hasTime_ = hasStop_ = hasMediaTime_ = false;
    sync_ = preroll_ = discontinuity_ = false;
    length_ = size_;
  }

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMediaSample) {
      *ppv = static_cast<IMediaSample*>(this);
      AddRef();
      return S_OK;
    }
    if (riid == IID_IBlockExchange) {
      *ppv = static_cast<IBlockExchange*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refCount_; }
  ULONG Release() override;

  HRESULT GetPointer(BYTE** buffer) override {
    if (!buffer) return E_POINTER;
    *buffer = block_ + prefix_;
    return S_OK;
  }
  LONG GetSize() override { return size_; }
  HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override {
    if (!start || !stop) return E_POINTER;
    if (!hasTime_) return VFW_E_SAMPLE_TIME_NOT_SET;
    *start = start_;
    if (!hasStop_) {
      *stop = start_ + 1;
      return VFW_S_NO_STOP_TIME;
    }
    *stop = stop_;
    return S_OK;
  }
  HRESULT SetTime(const REFERENCE_TIME* start, const REFERENCE_TIME* stop) override {
    hasTime_ = start != nullptr;
    hasStop_ = hasTime_ && stop != nullptr;
    if (hasTime_) start_ = *start;
    if (hasStop_) stop_ = *stop;
    return S_OK;
  }
  HRESULT IsSyncPoint() override { return sync_ ? S_OK : S_FALSE; }
  HRESULT SetSyncPoint(BOOL sync) override {
    sync_ = sync != FALSE;
    return S_OK;
  }
  HRESULT IsPreroll() override { return preroll_ ? S_OK : S_FALSE; }
  HRESULT SetPreroll(BOOL preroll) override {
    preroll_ = preroll != FALSE;
    return S_OK;
  }
  bool Exchangeable() override { return prefix_ == 0 && alignment_ <= alignof(std::max_align_t); }
  BYTE* ExchangeBlock(BYTE* block, LONG size) override {
    BYTE* previous = block_;
    block_ = block;
    size_ = size;
    length_ = std::min(length_, size);
    return previous;
  }

  LONG GetActualDataLength() override { return length_; }
  HRESULT SetActualDataLength(LONG length) override {
    if (length < 0 || length > size_) return E_INVALIDARG;
    length_ = length;
    return S_OK;
  }
  HRESULT GetMediaType(AM_MEDIA_TYPE** type) override {
    if (!type) return E_POINTER;
    *type = nullptr;
    return S_FALSE;
  }
  HRESULT SetMediaType(const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT IsDiscontinuity() override { return discontinuity_ ? S_OK : S_FALSE; }
  HRESULT SetDiscontinuity(BOOL discontinuity) override {
    discontinuity_ = discontinuity != FALSE;
    return S_OK;
  }
  HRESULT GetMediaTime(LONGLONG* start, LONGLONG* stop) override {
    if (!start || !stop) return E_POINTER;
    if (!hasMediaTime_) return VFW_E_SAMPLE_TIME_NOT_SET;
    *start = mediaStart_;
    *stop = mediaStop_;
    return S_OK;
  }
  HRESULT SetMediaTime(const LONGLONG* start, const LONGLONG* stop) override {
    hasMediaTime_ = start && stop;
    if (hasMediaTime_) {
      mediaStart_ = *start;
      mediaStop_ = *stop;
    }
    return S_OK;
  }

 private:
  MemoryPool* pool_;
  BYTE* block_;  // the prefix, then the buffer
  LONG prefix_;
  LONG size_;
  size_t alignment_;
  std::atomic<ULONG> refCount_{0};
  LONG length_ = 0;
  REFERENCE_TIME start_ = 0, stop_ = 0;
  LONGLONG mediaStart_ = 0, mediaStop_ = 0;
  bool hasTime_ = false, hasStop_ = false, hasMediaTime_ = false;
  bool sync_ = false, preroll_ = false, discontinuity_ = false;
};

class MemoryPool : public ComObject<IMemAllocator> {
 public:

  HRESULT SetProperties(const ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override {
    if (!request || !actual) return E_POINTER;
    if (request->cBuffers <= 0 || request->cbBuffer <= 0 || request->cbPrefix < 0) return E_INVALIDARG;
    std::lock_guard guard(mutex_);
    if (committed_) return VFW_E_WRONG_STATE;
    if (free_.size() != samples_.size()) return VFW_E_BUFFERS_OUTSTANDING;
    const size_t align = request->cbAlign > 16 ? static_cast<size_t>(request->cbAlign) : 16;
    const size_t bytes = (static_cast<size_t>(request->cbBuffer) + request->cbPrefix + align - 1) / align * align;
    std::vector<std::unique_ptr<PooledSample>> samples;
    samples.reserve(request->cBuffers);
    for (LONG i = 0; i < request->cBuffers; ++i) {
      BYTE* block = static_cast<BYTE*>(std::aligned_alloc(align, bytes));
      if (!block) return E_OUTOFMEMORY;
      samples.push_back(std::make_unique<PooledSample>(this, block, request->cbPrefix, request->cbBuffer, align));
    }
    samples_ = std::move(samples);
    free_.clear();
    free_.reserve(request->cBuffers);
    for (const std::unique_ptr<PooledSample>& sample : samples_) free_.push_back(sample.get());
    properties_ = {request->cBuffers, request->cbBuffer, static_cast<LONG>(align), request->cbPrefix};
    *actual = properties_;
    return S_OK;
  }
  HRESULT GetProperties(ALLOCATOR_PROPERTIES* properties) override {
    if (!properties) return E_POINTER;
    std::lock_guard guard(mutex_);
    *properties = properties_;
    return S_OK;
  }
  HRESULT Commit() override {
    std::lock_guard guard(mutex_);
    if (samples_.empty()) return VFW_E_SIZENOTSET;
    committed_ = true;
    return S_OK;
  }
  HRESULT Decommit() override {
    {
      std::lock_guard guard(mutex_);
      committed_ = false;
    }
    available_.notify_all();
    return S_OK;
  }
  HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override {
    if (!sample) return E_POINTER;
    *sample = nullptr;
    std::unique_lock guard(mutex_);
    available_.wait(guard, [this] { return !committed_ || !free_.empty(); });
    if (!committed_) return VFW_E_NOT_COMMITTED;
    PooledSample* taken = free_.back();
    free_.pop_back();
    taken->Prepare();
    AddRef();  // an outstanding sample keeps its pool alive
    *sample = taken;
    return S_OK;
  }
  HRESULT ReleaseBuffer(IMediaSample* sample) override {
    if (!sample) return E_POINTER;
    {
      std::lock_guard guard(mutex_);
      free_.push_back(static_cast<PooledSample*>(sample));
    }
    available_.notify_one();
    Release();
    return S_OK;
  }

 private:
  std::mutex mutex_;
  std::condition_variable available_;
  bool committed_ = false;
  ALLOCATOR_PROPERTIES properties_ = {};
  std::vector<std::unique_ptr<PooledSample>> samples_;
  std::vector<PooledSample*> free_;  // capacity reserved for every sample
};

ULONG PooledSample::Release() {
  ULONG left = --refCount_;
  if (left == 0) pool_->ReleaseBuffer(this);
  return left;
}

}  // namespace

IMemAllocator* CreateMemoryPool() {
  return new (std::nothrow) MemoryPool();
}
