/*
 * Supplies the memory behind a SamplePool: MemoryPool allocates one aligned block per sample, and
 * PooledSample owns that block and exposes it. SamplePool calls CreateSamples when properties are
 * set and does the lending and returning itself. Through IBlockExchange a consumer can swap a
 * sample's block for another, so a block's address and size may change during the pool's life.
 */
#include <platform/dshow/base/sample_pool.h>
#include <platform/dshow/block_exchange.h>
#include <platform/dshow_base.h>

#include <cstddef>
#include <cstdlib>

namespace {

// A sample of a pool of memory blocks. Each sample owns its block, which a
// consumer may exchange for one of its own.
class PooledSample final : public PoolSample, public IBlockExchange {
 public:
  PooledSample(SamplePool* pool, BYTE* block, LONG prefix, LONG size, size_t alignment)
      : PoolSample(pool), block_(block), prefix_(prefix), size_(size), alignment_(alignment) {}
  ~PooledSample() override { std::free(block_); }

  // Both bases derive from IUnknown; forwarding to PoolSample gives the two interfaces one
  // identity and one reference count.
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return PoolSample::QueryInterface(riid, ppv); }
  ULONG AddRef() override { return PoolSample::AddRef(); }
  ULONG Release() override { return PoolSample::Release(); }

  HRESULT GetPointer(BYTE** buffer) override {
    if (!buffer) return E_POINTER;
    *buffer = block_ + prefix_;
    return S_OK;
  }
  LONG GetSize() override { return size_; }

  // A swapped-in block carries no prefix and is only assumed to have malloc's alignment, so
  // samples needing more refuse the exchange.
  bool Exchangeable() override { return prefix_ == 0 && alignment_ <= alignof(std::max_align_t); }
  // Ownership crosses both ways: the sample will pass `block` to std::free, and the caller must
  // free the returned one. The new size stays with the sample when it is reused.
  BYTE* ExchangeBlock(BYTE* block, LONG size) override {
    BYTE* previous = block_;
    block_ = block;
    size_ = size;
    LimitLength(size);
    return previous;
  }

 protected:
  void* QuerySampleInterface(REFIID riid) override {
    // The cast matters because the IBlockExchange part lies at another address than the
    // IMediaSample part.
    return riid == IID_IBlockExchange ? static_cast<IBlockExchange*>(this) : nullptr;
  }

 private:
  BYTE* block_;  // the prefix, then the buffer
  LONG prefix_;
  LONG size_;
  size_t alignment_;
};

class MemoryPool final : public SamplePool {
 protected:
  std::vector<std::unique_ptr<PoolSample>> CreateSamples(const ALLOCATOR_PROPERTIES& request,
                                                         ALLOCATOR_PROPERTIES& granted) override {
    const size_t align = request.cbAlign > 16 ? static_cast<size_t>(request.cbAlign) : 16;
    // std::aligned_alloc wants a multiple of the alignment: 1000 bytes without prefix at alignment
    // 16 become 1015 / 16 * 16 = 1008. Widening first keeps the sum out of LONG arithmetic.
    const size_t bytes = (static_cast<size_t>(request.cbBuffer) + request.cbPrefix + align - 1) / align * align;
    std::vector<std::unique_ptr<PoolSample>> samples;
    samples.reserve(static_cast<size_t>(request.cBuffers));
    for (LONG i = 0; i < request.cBuffers; ++i) {
      BYTE* block = static_cast<BYTE*>(std::aligned_alloc(align, bytes));
      // Dropping the samples made so far frees their blocks, and SetProperties turns the empty
      // result into E_OUTOFMEMORY.
      if (!block) return {};
      samples.push_back(std::make_unique<PooledSample>(this, block, request.cbPrefix, request.cbBuffer, align));
    }
    granted.cbAlign = static_cast<LONG>(align);
    return samples;
  }
};

}  // namespace

IMemAllocator* CreateMemoryPool() {
  return new (std::nothrow) MemoryPool();
}
