// What every pool of output samples shares: samples that go back to their
// pool when their last reference goes, a fixed number of them, a wait for a
// free one, and Decommit waking every waiter. A pool of its own kind says
// what its samples hold: blocks of memory, or what a source hands over.
#pragma once

#include <platform/com.h>
#include <platform/dshow/samples.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

class SamplePool;

// A sample's times and marks, and its reference count: at zero it goes back
// to its pool instead of being deleted.
class PoolSample : public IMediaSample {
 public:
  explicit PoolSample(SamplePool* pool) : pool_(pool) {}
  virtual ~PoolSample() = default;
  PoolSample(const PoolSample&) = delete;
  PoolSample& operator=(const PoolSample&) = delete;

  // As the pool hands it out: one reference, no times or marks, the data
  // length its whole size.
  void Prepare();
  // Back in the pool: lets go of what it was given for one use.
  virtual void Recycle() {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override { return ++refCount_; }
  ULONG Release() override;

  HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
  HRESULT SetTime(const REFERENCE_TIME* start, const REFERENCE_TIME* stop) override;
  HRESULT IsSyncPoint() override { return sync_ ? S_OK : S_FALSE; }
  HRESULT SetSyncPoint(BOOL sync) override;
  HRESULT IsPreroll() override { return preroll_ ? S_OK : S_FALSE; }
  HRESULT SetPreroll(BOOL preroll) override;
  LONG GetActualDataLength() override { return length_; }
  HRESULT SetActualDataLength(LONG length) override;
  HRESULT GetMediaType(AM_MEDIA_TYPE** type) override;
  HRESULT SetMediaType(const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT IsDiscontinuity() override { return discontinuity_ ? S_OK : S_FALSE; }
  HRESULT SetDiscontinuity(BOOL discontinuity) override;
  HRESULT GetMediaTime(LONGLONG* start, LONGLONG* stop) override;
  HRESULT SetMediaTime(const LONGLONG* start, const LONGLONG* stop) override;

 protected:
  // Further interfaces of the sample, without a reference added.
  virtual void* QuerySampleInterface(REFIID) { return nullptr; }
  // For a sample whose size changes: the length stays within it.
  void LimitLength(LONG size) { length_ = std::min(length_, size); }

 private:
  SamplePool* pool_;
  std::atomic<ULONG> refCount_{0};
  LONG length_ = 0;
  REFERENCE_TIME start_ = 0, stop_ = 0;
  LONGLONG mediaStart_ = 0, mediaStop_ = 0;
  bool hasTime_ = false, hasStop_ = false, hasMediaTime_ = false;
  bool sync_ = false, preroll_ = false, discontinuity_ = false;
};

class SamplePool : public ComObject<IMemAllocator> {
 public:
  HRESULT SetProperties(const ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
  HRESULT GetProperties(ALLOCATOR_PROPERTIES* properties) override;
  HRESULT Commit() override;
  HRESULT Decommit() override;
  HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override;
  HRESULT ReleaseBuffer(IMediaSample* sample) override;

 protected:
  // The samples for `request` (already checked: at least one buffer of at
  // least one byte), and in `granted` what they are; none when memory ran
  // out.
  virtual std::vector<std::unique_ptr<PoolSample>> CreateSamples(const ALLOCATOR_PROPERTIES& request,
                                                                 ALLOCATOR_PROPERTIES& granted) = 0;

 private:
  std::mutex mutex_;
  std::condition_variable available_;
  bool committed_ = false;
  ALLOCATOR_PROPERTIES properties_ = {};
  std::vector<std::unique_ptr<PoolSample>> samples_;
  std::vector<PoolSample*> free_;  // capacity reserved for every sample
};
