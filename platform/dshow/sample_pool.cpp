/*
 * Lends out a fixed set of samples and takes each back when its last reference goes. GetBuffer
 * pops a free sample, prepares it and adds a reference to the pool; PoolSample::Release returns it
 * through ReleaseBuffer, which drops that reference. samples_ owns the objects, while free_ lists
 * those not lent out. SetProperties must come before Commit, and GetBuffer succeeds only while the
 * pool is committed.
 */
#include <platform/dshow/base/sample_pool.h>
#include <platform/dshow/results.h>

// PoolSample

void PoolSample::Prepare() {
  // This one reference belongs to the caller of GetBuffer; the times and flags of the previous use
  // are cleared with it.
  refCount_.store(1);
  hasTime_ = hasStop_ = hasMediaTime_ = false;
  sync_ = preroll_ = discontinuity_ = false;
  length_ = GetSize();
}

HRESULT PoolSample::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = riid == IID_IUnknown || riid == IID_IMediaSample ? static_cast<IMediaSample*>(this)
                                                          : QuerySampleInterface(riid);
  if (!*ppv) return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG PoolSample::Release() {
  ULONG left = --refCount_;
  if (left == 0) pool_->ReleaseBuffer(this);
  // `left` is a local copy because ReleaseBuffer may drop the pool's last reference, and this
  // sample with it.
  return left;
}

HRESULT PoolSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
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

HRESULT PoolSample::SetTime(const REFERENCE_TIME* start, const REFERENCE_TIME* stop) {
  // A null start clears both times, even if a stop is given.
  hasTime_ = start != nullptr;
  hasStop_ = hasTime_ && stop != nullptr;
  if (hasTime_) start_ = *start;
  if (hasStop_) stop_ = *stop;
  return S_OK;
}

HRESULT PoolSample::SetSyncPoint(BOOL sync) {
  sync_ = sync != FALSE;
  return S_OK;
}

HRESULT PoolSample::SetPreroll(BOOL preroll) {
  preroll_ = preroll != FALSE;
  return S_OK;
}

HRESULT PoolSample::SetActualDataLength(LONG length) {
  if (length < 0 || length > GetSize()) return E_INVALIDARG;
  length_ = length;
  return S_OK;
}

HRESULT PoolSample::GetMediaType(AM_MEDIA_TYPE** type) {
  if (!type) return E_POINTER;
  *type = nullptr;
  // S_FALSE with a null type means the media type has not changed with this sample.
  return S_FALSE;
}

HRESULT PoolSample::SetDiscontinuity(BOOL discontinuity) {
  discontinuity_ = discontinuity != FALSE;
  return S_OK;
}

HRESULT PoolSample::GetMediaTime(LONGLONG* start, LONGLONG* stop) {
  if (!start || !stop) return E_POINTER;
  if (!hasMediaTime_) return VFW_E_SAMPLE_TIME_NOT_SET;
  *start = mediaStart_;
  *stop = mediaStop_;
  return S_OK;
}

HRESULT PoolSample::SetMediaTime(const LONGLONG* start, const LONGLONG* stop) {
  // Media times are set as a pair; if either pointer is null, both are cleared.
  hasMediaTime_ = start && stop;
  if (hasMediaTime_) {
    mediaStart_ = *start;
    mediaStop_ = *stop;
  }
  return S_OK;
}

// SamplePool

HRESULT SamplePool::SetProperties(const ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
  if (!request || !actual) return E_POINTER;
  if (request->cBuffers <= 0 || request->cbBuffer <= 0 || request->cbPrefix < 0) return E_INVALIDARG;
  std::lock_guard guard(mutex_);
  if (committed_) return VFW_E_WRONG_STATE;
  // Replacing samples_ destroys the old samples, so all of them must be back first.
  if (free_.size() != samples_.size()) return VFW_E_BUFFERS_OUTSTANDING;
  ALLOCATOR_PROPERTIES granted = *request;
  std::vector<std::unique_ptr<PoolSample>> samples = CreateSamples(*request, granted);
  // The previous samples and properties are still in place on this failure.
  if (samples.empty()) return E_OUTOFMEMORY;
  samples_ = std::move(samples);
  free_.clear();
  free_.reserve(samples_.size());
  for (const std::unique_ptr<PoolSample>& sample : samples_) free_.push_back(sample.get());
  properties_ = granted;
  *actual = properties_;
  return S_OK;
}

HRESULT SamplePool::GetProperties(ALLOCATOR_PROPERTIES* properties) {
  if (!properties) return E_POINTER;
  std::lock_guard guard(mutex_);
  *properties = properties_;
  return S_OK;
}

HRESULT SamplePool::Commit() {
  std::lock_guard guard(mutex_);
  if (samples_.empty()) return VFW_E_SIZENOTSET;
  committed_ = true;
  return S_OK;
}

HRESULT SamplePool::Decommit() {
  {
    std::lock_guard guard(mutex_);
    // Lent samples stay valid and return later; threads blocked in GetBuffer wake and get
    // VFW_E_NOT_COMMITTED.
    committed_ = false;
  }
  available_.notify_all();
  return S_OK;
}

HRESULT SamplePool::GetBuffer(IMediaSample** sample, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) {
  if (!sample) return E_POINTER;
  *sample = nullptr;
  std::unique_lock guard(mutex_);
  available_.wait(guard, [this] { return !committed_ || !free_.empty(); });
  if (!committed_) return VFW_E_NOT_COMMITTED;
  // The sample returned last is reused first.
  PoolSample* taken = free_.back();
  free_.pop_back();
  taken->Prepare();
  AddRef();  // an outstanding sample keeps its pool alive
  *sample = taken;
  return S_OK;
}

HRESULT SamplePool::ReleaseBuffer(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  // The sample must come from this pool, as nothing here checks it.
  auto* returned = static_cast<PoolSample*>(sample);
  // Done before the sample is listed as free, since another thread may take it right after that.
  returned->Recycle();
  {
    std::lock_guard guard(mutex_);
    free_.push_back(returned);
  }
  available_.notify_one();
  // Comes last, with the mutex released, because it may destroy the pool.
  Release();
  return S_OK;
}
