/*
 * Exercises the sample pool and the clock that filters in a graph share. A pool must be given its
 * properties and committed before it hands out samples; a released sample goes back to be handed
 * out again, and GetBuffer blocks while all are out. Decommit ends such waits, yet the properties
 * can change only once every sample is back. The last test swaps a sample's memory block for one
 * from malloc, which changes who must free each block.
 */
#include "graph_fixture.h"
#include "support/watched_thread.h"

#include <platform/dshow/block_exchange.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

// The caller owns the returned pool and must release it. Alignment 1 and prefix 0 are also what
// lets its samples exchange their blocks.
IMemAllocator* CommittedPool(LONG buffers, LONG size) {
  IMemAllocator* pool = CreateMemoryPool();
  ALLOCATOR_PROPERTIES wanted = {buffers, size, 1, 0}, actual = {};
  EXPECT_EQ(pool->SetProperties(&wanted, &actual), S_OK);
  EXPECT_EQ(actual.cBuffers, buffers);
  EXPECT_EQ(actual.cbBuffer, size);
  EXPECT_EQ(pool->Commit(), S_OK);
  return pool;
}

}  // namespace

TEST(MemoryPoolTest, SamplesComeBackAndAreHandedOutAfresh) {
  IMemAllocator* pool = CommittedPool(2, 64);
  IMediaSample* first = nullptr;
  ASSERT_EQ(pool->GetBuffer(&first, nullptr, nullptr, 0), S_OK);
  BYTE* memory = nullptr;
  first->GetPointer(&memory);
  EXPECT_EQ(first->GetSize(), 64);
  // The pool was asked for an alignment of 1 only, yet its blocks start on 16-byte boundaries.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(memory) % 16, 0u);
  REFERENCE_TIME start = 5, stop = 9;
  first->SetTime(&start, &stop);
  first->SetActualDataLength(10);
  first->SetSyncPoint(TRUE);
  EXPECT_EQ(first->SetActualDataLength(65), E_INVALIDARG);
  first->Release();

  // Two buffers: the released one is handed out again, its flags cleared.
  IMediaSample* again = nullptr;
  IMediaSample* other = nullptr;
  ASSERT_EQ(pool->GetBuffer(&again, nullptr, nullptr, 0), S_OK);
  ASSERT_EQ(pool->GetBuffer(&other, nullptr, nullptr, 0), S_OK);
  // Both samples are taken because the pool may hand out either first; one of the two must be the
  // released one.
  IMediaSample* reused = again == first ? again : other;
  ASSERT_EQ(reused, first);
  EXPECT_EQ(reused->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
  // The full buffer size again, not the 10 bytes set before the release.
  EXPECT_EQ(reused->GetActualDataLength(), 64);
  EXPECT_EQ(reused->IsSyncPoint(), S_FALSE);

  ALLOCATOR_PROPERTIES wanted = {4, 64, 1, 0}, actual = {};
  // Two samples are still out, so the decommitted pool refuses new properties until both have been
  // released.
  pool->Decommit();
  EXPECT_EQ(pool->SetProperties(&wanted, &actual), VFW_E_BUFFERS_OUTSTANDING);
  again->Release();
  other->Release();
  EXPECT_EQ(pool->SetProperties(&wanted, &actual), S_OK);
  EXPECT_EQ(pool->Release(), 0u) << "no sample holds the pool any more";
}

TEST(MemoryPoolTest, AnEmptyPoolWaitsAndDecommitWakesTheWaiter) {
  IMemAllocator* pool = CommittedPool(1, 16);
  IMediaSample* held = nullptr;
  ASSERT_EQ(pool->GetBuffer(&held, nullptr, nullptr, 0), S_OK);

  std::atomic<bool> got{false};
  // The pool's single sample is held by the test, so the first call blocks until it is released.
  // The second call succeeds at once and keeps the sample, so the third can end only through
  // Decommit.
  WatchedThread waiter([&] {
    IMediaSample* sample = nullptr;
    EXPECT_EQ(pool->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    got = true;
    got.notify_all();
    sample->Release();
    EXPECT_EQ(pool->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    // Keeps it: the next waiter is woken by the decommit alone.
    IMediaSample* second = nullptr;
    EXPECT_EQ(pool->GetBuffer(&second, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
    EXPECT_EQ(second, nullptr);
    sample->Release();
  });
  ASSERT_TRUE(waiter.AwaitBlocked());
  EXPECT_FALSE(got) << "waits while every sample is out";
  held->Release();
  // Makes sure the thread is past its first wait; otherwise the next AwaitBlocked could see that
  // one still and the decommit would come too early.
  got.wait(false);
  // Once it has its sample, the next wait it comes to is its third call's.
  ASSERT_TRUE(waiter.AwaitBlocked());
  pool->Decommit();
  waiter.Join();
  IMediaSample* none = nullptr;
  EXPECT_EQ(pool->GetBuffer(&none, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  pool->Release();
}

TEST(GraphClockTest, FiltersInAGraphShareItsClock) {
  TestGraph g;
  IBaseFilter* a = g.Add(CreateFilter(CLSID_NullRenderer), u"A");
  IBaseFilter* b = g.Add(CreatePattern(MEDIASUBTYPE_RGB24, 64, 48, 400000, 10), u"B");
  IReferenceClock* first = nullptr;
  IReferenceClock* second = nullptr;
  ASSERT_EQ(a->GetSyncSource(&first), S_OK);
  ASSERT_EQ(b->GetSyncSource(&second), S_OK);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  REFERENCE_TIME t0 = 0, t1 = 0;
  first->GetTime(&t0);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  first->GetTime(&t1);
  // 5 ms is 50000 units of 100 ns, and the sleep lasts at least that long.
  EXPECT_GE(t1 - t0, 50000) << "100-ns units";
  first->Release();
  second->Release();
  g.graph->RemoveFilter(a);
}

// A sample's block can be exchanged for one of std::malloc's, which it
// keeps from then on; one with a prefix or a wider alignment cannot.
TEST(MemoryPoolTest, ASampleTakesTheBlockGivenForItsOwn) {
  IMemAllocator* pool = CommittedPool(1, 64);
  IMediaSample* sample = nullptr;
  ASSERT_EQ(pool->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  IBlockExchange* exchange = nullptr;
  ASSERT_EQ(sample->QueryInterface(IID_IBlockExchange, reinterpret_cast<void**>(&exchange)), S_OK);
  EXPECT_TRUE(exchange->Exchangeable());
  BYTE* own = nullptr;
  sample->GetPointer(&own);
  auto* given = static_cast<BYTE*>(std::malloc(48));
  // Returns the sample's former block, which the caller must now free, while the sample takes over
  // the given one. Its size drops from 64 to 48 bytes.
  EXPECT_EQ(exchange->ExchangeBlock(given, 48), own);
  exchange->Release();
  sample->Release();
  std::free(own);  // the caller's now

  IMediaSample* again = nullptr;
  ASSERT_EQ(pool->GetBuffer(&again, nullptr, nullptr, 0), S_OK);
  BYTE* memory = nullptr;
  again->GetPointer(&memory);
  // The pool has one buffer, so this is the same sample, and it still has the block given to it.
  EXPECT_EQ(memory, given);
  EXPECT_EQ(again->GetSize(), 48);
  EXPECT_EQ(again->GetActualDataLength(), 48);
  again->Release();
  pool->Decommit();
  pool->Release();  // frees the given block with the sample

  // The first asks for an alignment of 64, the second for a prefix of 8 bytes; each alone rules
  // out an exchange, though the interface is still offered.
  for (const ALLOCATOR_PROPERTIES wanted : {ALLOCATOR_PROPERTIES{1, 64, 64, 0}, ALLOCATOR_PROPERTIES{1, 64, 1, 8}}) {
    IMemAllocator* other = CreateMemoryPool();
    ALLOCATOR_PROPERTIES actual = {};
    ASSERT_EQ(other->SetProperties(&wanted, &actual), S_OK);
    ASSERT_EQ(other->Commit(), S_OK);
    IMediaSample* held = nullptr;
    ASSERT_EQ(other->GetBuffer(&held, nullptr, nullptr, 0), S_OK);
    IBlockExchange* refused = nullptr;
    ASSERT_EQ(held->QueryInterface(IID_IBlockExchange, reinterpret_cast<void**>(&refused)), S_OK);
    EXPECT_FALSE(refused->Exchangeable()) << "alignment " << wanted.cbAlign << ", prefix " << wanted.cbPrefix;
    refused->Release();
    held->Release();
    other->Decommit();
    other->Release();
  }
}
