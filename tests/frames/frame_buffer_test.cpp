/*
 * Tests a frame buffer that passes copies of frames from a producer to a consumer through a small
 * set of slots. With a second constructor argument of 1 a new frame replaces an untaken one, while
 * with 0 the producer waits until the consumer has taken it. The blocking cases follow one
 * pattern: start a thread, call AwaitWaiters(1) so that it is known to be waiting, then take, add,
 * reset or destroy from the test thread and check what the waiting call returned. MutexHolder and
 * Stall force the rarer timings, a mutex held elsewhere and a waiter that wakes late. Frame
 * contents are checked through TestFrame::IsCarriedBy, and log output through DbgCapture.
 */
#include "frames/frame_buffer.h"
#include "support/dbg_capture.h"
#include "support/watched_thread.h"
#include "test_frame.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;


// Holds a buffer's mutex on a thread of its own until Release().
class MutexHolder {
 public:
  // Returns only once the new thread owns the mutex, so the caller can count on it being taken. A
  // separate thread is needed because a mutex of this kind can be obtained again by the thread
  // that already owns it, and then a wait in the test thread would succeed.
  explicit MutexHolder(HANDLE mutex) {
    std::promise<void> held;
    auto heldFuture = held.get_future();
    // The lambda is mutable because set_value changes the promise moved into it.
    thread_ = std::thread([this, mutex, held = std::move(held)]() mutable {
      WaitForSingleObject(mutex, INFINITE);
      held.set_value();
      release_.get_future().wait();
      // Only the owning thread may release the mutex, so Release() signals this thread instead of
      // calling ReleaseMutex itself.
      ReleaseMutex(mutex);
    });
    heldFuture.wait();
  }
  ~MutexHolder() { Release(); }
  // Returns after the mutex has been given up, since the join waits for ReleaseMutex. A second
  // call, such as the destructor's after an explicit one, finds the thread no longer joinable and
  // does nothing; without that test set_value would throw on a promise already satisfied.
  void Release() {
    if (!thread_.joinable()) return;
    release_.set_value();
    thread_.join();
  }

 private:
  std::promise<void> release_;
  std::thread thread_;
};

// Keeps a waiting thread off the CPU for 80 ms, longer than the inactive
// window of a reset or a destruction, as a loaded machine may.
// A semaphore, because posting one is safe in a signal handler.
sem_t g_stalled;
// Runs on the thread that received the signal, so the sleep holds up that thread alone. It posts
// before sleeping, which lets Stall() return while the pause of 80 * 1000 * 1000 ns, or 80 ms, is
// still running.
void StallHandler(int) {
  sem_post(&g_stalled);
  timespec pause = {0, 80 * 1000 * 1000};
  nanosleep(&pause, nullptr);
}
// Returns once the handler has started on the given thread, not when its sleep is over, so the
// caller's next step falls inside the pause. The thread must still be running and unjoined, as its
// native handle is used. The semaphore is shared by all calls, so only one stall can be set up at
// a time.
void Stall(std::thread& thread) {
  struct sigaction action = {};
  action.sa_handler = StallHandler;
  sigaction(SIGUSR1, &action, nullptr);
  sem_init(&g_stalled, 0, 0);
  pthread_kill(thread.native_handle(), SIGUSR1);
  // sem_wait can return early with an error when a signal interrupts it, hence the retry.
  while (sem_wait(&g_stalled) != 0) {
  }
  sem_destroy(&g_stalled);
}

// The slot being written must be neither the one waiting to be taken nor the one the consumer
// holds, or a copy in progress would overwrite a frame still in use. The write index must also
// name a real slot, whereas the read index may be -1 when nothing is held.
void ExpectRolesApart(const FrameBuffer& buffer) {
  const FrameBuffer::SlotRoles roles = buffer.Roles();
  EXPECT_NE(roles.writeIndex, roles.readyIndex);
  EXPECT_NE(roles.writeIndex, roles.readIndex);
  EXPECT_GE(roles.writeIndex, 0);
  EXPECT_LT(roles.writeIndex, FrameBuffer::kSlotCount);
}

}  // namespace

TEST(FrameBuffer, ConstructionLogsAndStartsEmpty) {
  DbgCapture capture;
  {
    FrameBuffer buffer(0, 1);
    EXPECT_EQ(buffer.GetFrame(0), nullptr);
    // With 0 bytes per image no block is allocated up front; a slot gets its first one when a
    // frame needs it.
    for (const FrameData& slot : buffer.slots) EXPECT_EQ(slot.pImage, nullptr);
  }
  {
    FrameBuffer buffer(4096, 0);
    for (size_t bytes : buffer.blockBytes) EXPECT_EQ(bytes, 4096u);
    EXPECT_EQ(buffer.GetFrame(0), nullptr);
  }
  EXPECT_EQ(capture.Text(),
            "Creating frame buffer -- 0 bpi, 1 can skip\n"
            "Creating frame buffer -- 4096 bpi, 0 can skip\n");
}

TEST(FrameBuffer, SkippingKeepsOnlyTheNewestOfThree) {
  FrameBuffer buffer(0, 1);
  TestFrame frames[] = {TestFrame(1), TestFrame(2), TestFrame(3)};
  // All three adds run on the test thread with nobody taking, so this loop would hang if a
  // skipping buffer ever waited for its consumer.
  for (TestFrame& frame : frames) EXPECT_EQ(buffer.AddFrame(frame.Record()), 1);
  FrameData* out = buffer.GetFrame(0);
  EXPECT_TRUE(frames[2].IsCarriedBy(out));
  EXPECT_EQ(buffer.GetFrame(0), nullptr) << "the first two are lost";
}

TEST(FrameBuffer, HoldingBlocksTheProducerUntilTheFrameIsTaken) {
  FrameBuffer buffer(0, 0);
  TestFrame first(1), second(2);
  ASSERT_EQ(buffer.AddFrame(first.Record()), 1);
  // AddFrame gives 0 or 1, so -1 means that the call has not returned yet.
  std::atomic<int> added{-1};
  std::thread producer([&] { added = buffer.AddFrame(second.Record()); });
  buffer.AwaitWaiters(1);
  EXPECT_EQ(added.load(), -1) << "the producer waits while the first frame is untaken";
  // Taking the first frame is what lets the producer go on, so it must come before the join.
  EXPECT_TRUE(first.IsCarriedBy(buffer.GetFrame(0)));
  producer.join();
  EXPECT_EQ(added.load(), 1);
  ExpectRolesApart(buffer);
  EXPECT_TRUE(second.IsCarriedBy(buffer.GetFrame(0)));
}

TEST(FrameBuffer, WriteSlotIsNeverTheHeldOrTheReadyOne) {
  // Adds and takes in an irregular order; the frame the consumer holds must
  // stay intact until its next take, which returns the newest frame added.
  FrameBuffer buffer(0, 1);
  // The frames are held by pointer so that held and newest stay valid when the vector grows.
  std::vector<std::unique_ptr<TestFrame>> frames;
  const TestFrame* held = nullptr;
  const FrameData* heldRecord = nullptr;
  const TestFrame* newest = nullptr;
  // A fixed seed gives the same order of adds and takes on every run, so a failing step can be
  // repeated. The unsigned arithmetic wraps on overflow, which is well defined.
  unsigned pattern = 0x9E3779B9u;
  for (int step = 0; step < 200; ++step) {
    pattern = pattern * 1103515245u + 12345u;
    // The upper bits are used because the low bits of such a generator repeat after a few steps.
    // Two of the three remainders add a frame, so adds outnumber takes roughly two to one and
    // frames are often replaced before they are taken.
    if ((pattern >> 16) % 3 != 0) {
      frames.push_back(std::make_unique<TestFrame>(step, 256));
      ASSERT_EQ(buffer.AddFrame(frames.back()->Record()), 1);
      newest = frames.back().get();
      ExpectRolesApart(buffer);
    } else {
      FrameData* out = buffer.GetFrame(0);
      if (newest) {
        ASSERT_TRUE(newest->IsCarriedBy(out)) << "step " << step;
        EXPECT_NE(out, heldRecord) << "a new frame never lands in the held slot";
        held = newest;
        heldRecord = out;
        // The newest frame is now taken, so another take before the next add must give null.
        newest = nullptr;
      } else {
        EXPECT_EQ(out, nullptr);
      }
    }
    // Checked after every step, including a take that found nothing: an empty take does not end
    // the consumer's hold on its last frame.
    if (held) {
      ASSERT_TRUE(held->IsCarriedBy(heldRecord)) << "held frame changed at step " << step;
    }
  }
}

TEST(FrameBuffer, ConcurrentSkippingConsumerNeverSeesATornFrame) {
  FrameBuffer buffer(0, 1);
  constexpr int kFrames = 400;
  std::thread producer([&] {
    for (int i = 0; i < kFrames; ++i) {
      // The frame is destroyed at the end of each round, so the consumer can only be reading the
      // buffer's own copy. The large image makes each copy last longer and a clash with the reader
      // more likely.
      TestFrame frame(i, 64 * 1024);
      buffer.AddFrame(frame.Record());
    }
    // Without this the consumer's last GetFrame(1) would wait forever, as no further frame comes.
    buffer.EndOfStream();
  });
  int64_t last = -1;
  int taken = 0;
  // Each take waits for the next frame; once the last is taken, the end.
  while (FrameData* out = buffer.GetFrame(1)) {
    ASSERT_GT(out->frameNumber, last) << "frames come newest first, never again";
    TestFrame expected(out->frameNumber, 64 * 1024);
    ASSERT_TRUE(expected.IsCarriedBy(out)) << "frame " << out->frameNumber;
    last = out->frameNumber;
    ++taken;
  }
  producer.join();
  // Earlier frames may be skipped, but nothing replaces the last one, so it must be delivered
  // before the end is reported.
  EXPECT_EQ(last, kFrames - 1);
  EXPECT_GT(taken, 0);
}

TEST(FrameBuffer, ConcurrentHoldingConsumerGetsEveryFrameInOrder) {
  FrameBuffer buffer(0, 0);
  constexpr int kFrames = 40;
  std::thread producer([&] {
    for (int i = 0; i < kFrames; ++i) {
      TestFrame frame(i, 16 * 1024);
      EXPECT_EQ(buffer.AddFrame(frame.Record()), 1);
    }
  });
  // The count of takes equals the count of adds, so no end of stream is needed: each take matches
  // one frame, and a lost or repeated frame shows as a wrong number or content.
  for (int i = 0; i < kFrames; ++i) {
    FrameData* out = buffer.GetFrame(1);
    TestFrame expected(i, 16 * 1024);
    ASSERT_TRUE(expected.IsCarriedBy(out)) << "frame " << i;
  }
  producer.join();
}

TEST(FrameBuffer, EachSlotGrowsToItsLargestFrameAndIsThenReused) {
  FrameBuffer buffer(32, 1);
  // The sizes rise and fall so that slots meet frames both larger and smaller than their present
  // block, starting from 32 bytes: 16 fits at once, while 100 needs a larger block.
  const DWORD sizes[] = {16, 100, 48, 300, 8, 300, 120, 64};
  for (DWORD bytes : sizes) {
    TestFrame frame(bytes, bytes);
    ASSERT_EQ(buffer.AddFrame(frame.Record()), 1);
    FrameData* out = buffer.GetFrame(0);
    ASSERT_TRUE(frame.IsCarriedBy(out)) << bytes << " bytes";
    // The returned record is an element of the slots array, so subtracting the array's start gives
    // its index.
    const int slot = static_cast<int>(out - buffer.slots);
    EXPECT_GE(buffer.blockBytes[slot], bytes) << "a frame is copied only into a block that holds it";
  }
  // Once each slot holds the largest frame, no block changes any more.
  for (int i = 0; i < 3; ++i) {
    TestFrame frame(i, 300);
    buffer.AddFrame(frame.Record());
    buffer.GetFrame(0);
  }
  uint8_t* blocks[3] = {buffer.slots[0].pImage, buffer.slots[1].pImage, buffer.slots[2].pImage};
  for (int i = 0; i < 30; ++i) {
    // Alternates 200 and 300 bytes: a smaller frame must not shrink a block, and the next 300 must
    // still fit without a new one.
    TestFrame frame(i, i % 2 ? 300 : 200);
    ASSERT_EQ(buffer.AddFrame(frame.Record()), 1);
    ASSERT_TRUE(frame.IsCarriedBy(buffer.GetFrame(0)));
  }
  for (int slot = 0; slot < 3; ++slot) EXPECT_EQ(buffer.slots[slot].pImage, blocks[slot]);
}

TEST(FrameBuffer, FrameWithoutFormatHasTheSizeOfTheLastOne) {
  FrameBuffer buffer(0, 1);
  TestFrame sized(1, 80);
  ASSERT_EQ(buffer.AddFrame(sized.Record()), 1);
  buffer.GetFrame(0);
  TestFrame unsized(2, 80);
  // With no format there is no size to read, so the 80 bytes of the frame before must be used. The
  // image here really is 80 bytes long, which keeps that copy within bounds.
  unsized.Record()->pFormat = nullptr;
  ASSERT_EQ(buffer.AddFrame(unsized.Record()), 1);
  FrameData* out = buffer.GetFrame(0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::memcmp(out->pImage, unsized.Record()->pImage, 80), 0);
}

TEST(FrameBuffer, ZeroSizedFirstFrameCopiesNothing) {
  FrameBuffer buffer(0, 1);
  TestFrame empty(5, 0);
  // A null image is accepted here because there are 0 bytes to copy; with a size of 64 the same
  // null image is refused, as RecordsThatCannotBeCopiedAreRefused checks.
  empty.Record()->pImage = nullptr;
  ASSERT_EQ(buffer.AddFrame(empty.Record()), 1);
  FrameData* out = buffer.GetFrame(0);
  EXPECT_TRUE(empty.IsCarriedBy(out));
  EXPECT_EQ(buffer.blockBytes[0], 0u);
}

TEST(FrameBuffer, RecordsThatCannotBeCopiedAreRefused) {
  DbgCapture capture;
  FrameBuffer buffer(0, 1);
  // Drops the line logged by the constructor, so the final check covers the refusals alone, which
  // must be silent.
  capture.Clear();
  EXPECT_EQ(buffer.AddFrame(nullptr), 0);
  TestFrame noImage(1, 64);
  noImage.Record()->pImage = nullptr;
  EXPECT_EQ(buffer.AddFrame(noImage.Record()), 0);
  EXPECT_EQ(buffer.GetFrame(0), nullptr);
  EXPECT_EQ(capture.Text(), "");
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces its sanitizers through these macros, while Clang answers through __has_feature.
// That query sits in a nested #if because a compiler without it could not parse the expression.
#define TOBRIX_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TOBRIX_SANITIZED 1
#endif
#endif

TEST(FrameBuffer, FailedAllocationReturnsZeroAndTouchesNothing) {
#ifdef TOBRIX_SANITIZED
  GTEST_SKIP() << "sanitizers reserve address space; a limit on it would stop them";
#else
  DbgCapture capture;
  FrameBuffer buffer(0, 1);
  TestFrame ready(1, 64);
  ASSERT_EQ(buffer.AddFrame(ready.Record()), 1);
  // Read before the failing call, since the log message must name the slot that was about to be
  // written.
  const int slot = buffer.Roles().writeIndex;
  // The image is only 64 bytes long: copying the size its format claims
  // would run far past it.
  TestFrame huge(2, 64);
  // A copy of the format, so the false size stays out of the frame's own header. It must outlive
  // the AddFrame call, which reads it through pFormat.
  VIDEOINFOHEADER claims = *huge.Record()->pFormat;
  claims.bmiHeader.biSizeImage = 1500000000;
  huge.Record()->pFormat = &claims;
  rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
  rlimit tight = old;
  // 512 << 20 is 536,870,912 bytes, well below the 1,500,000,000 asked for, so the allocation has
  // to fail. Only the soft limit is lowered, because an unprivileged process could not raise the
  // hard one again.
  tight.rlim_cur = 512u << 20;
  ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
  capture.Clear();
  const int added = buffer.AddFrame(huge.Record());
  // Restored before any check, so that the test framework can allocate freely when it reports a
  // failure.
  setrlimit(RLIMIT_AS, &old);
  EXPECT_EQ(added, 0);
  EXPECT_EQ(capture.Text(), "failed to allocate 1500000000 bytes for image buffer " + std::to_string(slot) + "\n");
  EXPECT_TRUE(ready.IsCarriedBy(buffer.GetFrame(0))) << "the earlier frame stays ready";
  TestFrame next(3, 64);
  EXPECT_EQ(buffer.AddFrame(next.Record()), 1) << "the slot keeps the block it had";
  EXPECT_TRUE(next.IsCarriedBy(buffer.GetFrame(0)));
#endif
}

TEST(FrameBuffer, MutexNotObtainedInTimeFailsBothSides) {
  FrameBuffer buffer(0, 1);
  TestFrame first(1), second(2);
  ASSERT_EQ(buffer.AddFrame(first.Record()), 1);
  // Created after the buffer and the first add, so it records only the two warnings.
  DbgCapture capture;
  {
    // Held across both calls, so each runs into its own 500 ms limit; the end of the block frees
    // the mutex for the take below.
    MutexHolder holder(buffer.hMutex);
    EXPECT_EQ(buffer.AddFrame(second.Record()), 0);
    EXPECT_EQ(buffer.GetFrame(0), nullptr);
  }
  EXPECT_EQ(capture.Text(),
            "warning: time expired (500 ms) waiting for \"frame buffer - add frame\" mutex\n"
            "warning: time expired (500 ms) waiting for \"frame buffer - get frame\" mutex\n");
  EXPECT_TRUE(first.IsCarriedBy(buffer.GetFrame(0))) << "the frame copied meanwhile was not published";
}

TEST(FrameBuffer, WithoutAMutexEveryCallFailsAtItsWait) {
  FrameBuffer buffer(0, 1);
  CloseHandle(buffer.hMutex);
  // A null handle makes the wait fail at once, which logs an error instead of the warning for an
  // expired time.
  buffer.hMutex = nullptr;
  TestFrame frame(1);
  DbgCapture capture;
  EXPECT_EQ(buffer.AddFrame(frame.Record()), 0);
  // The add failed and published nothing, so the roles are set by hand to let GetFrame get as far
  // as its mutex wait, which the second log line confirms.
  buffer.roles = FrameBuffer::SlotRoles{-1, 1, 0, 0};
  EXPECT_EQ(buffer.GetFrame(0), nullptr);
  EXPECT_EQ(capture.Text(),
            "error: unable to get \"frame buffer - add frame\" mutex\n"
            "error: unable to get \"frame buffer - get frame\" mutex\n");
}

TEST(WaitForMutex, AbandonedMutexCountsAsNotObtainedAndIsFreed) {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
  // The join makes sure that the owner has ended before the wait below. A wait on such an
  // abandoned mutex does hand over ownership, so WaitForMutex must release it before it returns 0.
  std::thread([mutex] { WaitForSingleObject(mutex, INFINITE); }).join();  // ends owning it
  DbgCapture capture;
  EXPECT_EQ(WaitForMutex(mutex, "test", 500), 0);
  EXPECT_EQ(capture.Text(), "error: unable to get \"test\" mutex\n");
  int obtained = 0;
  // Tried from another thread because the test thread could obtain the mutex again even if it
  // still owned it, which would hide a missing release.
  std::thread([&] {
    obtained = WaitForMutex(mutex, "other thread", 500);
    if (obtained) ReleaseMutex(mutex);
  }).join();
  EXPECT_EQ(obtained, 1) << "the mutex is not left owned";
  CloseHandle(mutex);
}

TEST(FrameBuffer, ResetEndsTheWaitsOfBothSides) {
  FrameBuffer buffer(0, 0);
  // The value 1 is neither null nor a real slot, so a null result must have come from GetFrame. It
  // is only compared, never dereferenced.
  std::atomic<FrameData*> taken{reinterpret_cast<FrameData*>(1)};
  std::thread consumer([&] { taken = buffer.GetFrame(1); });
  buffer.AwaitWaiters(1);
  buffer.Reset();
  consumer.join();
  EXPECT_EQ(taken.load(), nullptr);

  TestFrame first(1), second(2), third(3);
  ASSERT_EQ(buffer.AddFrame(first.Record()), 1);
  std::atomic<int> added{-1};
  std::thread producer([&] { added = buffer.AddFrame(second.Record()); });
  buffer.AwaitWaiters(1);
  buffer.Reset();
  producer.join();
  EXPECT_EQ(added.load(), 0);
  // Covers both frames: the ready one is dropped, and the one whose add was waiting is not
  // published later.
  EXPECT_EQ(buffer.GetFrame(0), nullptr) << "a reset forgets the ready frame";
  ASSERT_EQ(buffer.AddFrame(third.Record()), 1);
  EXPECT_TRUE(third.IsCarriedBy(buffer.GetFrame(0)));
}

TEST(FrameBuffer, DestructionEndsTheWaitsOfBothSides) {
  auto consumerSide = std::make_unique<FrameBuffer>(0, 1);
  std::atomic<FrameData*> taken{reinterpret_cast<FrameData*>(1)};
  // The thread gets the raw pointer by value, because reset() on the unique_ptr changes that
  // pointer while the thread may still be using the buffer.
  std::thread consumer([&, buffer = consumerSide.get()] { taken = buffer->GetFrame(1); });
  consumerSide->AwaitWaiters(1);
  consumerSide.reset();
  consumer.join();
  EXPECT_EQ(taken.load(), nullptr);

  auto producerSide = std::make_unique<FrameBuffer>(0, 0);
  TestFrame first(1), second(2);
  ASSERT_EQ(producerSide->AddFrame(first.Record()), 1);
  std::atomic<int> added{-1};
  std::thread producer([&, buffer = producerSide.get()] { added = buffer->AddFrame(second.Record()); });
  producerSide->AwaitWaiters(1);
  producerSide.reset();
  producer.join();
  EXPECT_EQ(added.load(), 0);
}

TEST(FrameBuffer, WaiterThatSleepsThroughAResetStillGivesUp) {
  FrameBuffer consumerSide(0, 1);
  // A future can be waited on with a limit, which a join cannot, so a stuck consumer can be
  // noticed and released.
  std::promise<FrameData*> taken;
  auto returned = taken.get_future();
  std::thread consumer([&] { taken.set_value(consumerSide.GetFrame(1)); });
  consumerSide.AwaitWaiters(1);
  Stall(consumer);
  // Has to follow Stall directly: the consumer is then asleep in the handler and looks at the
  // buffer again only after the reset is over.
  consumerSide.Reset();
  // A wait that missed the reset would wait for a frame: given one after a
  // bound no working wait comes near, it returns that frame and fails the
  // test instead of hanging it.
  TestFrame late(9);
  if (returned.wait_for(30s) != std::future_status::ready) consumerSide.AddFrame(late.Record());
  consumer.join();
  EXPECT_EQ(returned.get(), nullptr);

  FrameBuffer producerSide(0, 0);
  TestFrame first(1), second(2);
  ASSERT_EQ(producerSide.AddFrame(first.Record()), 1);
  std::atomic<int> added{-1};
  std::thread producer([&] { added = producerSide.AddFrame(second.Record()); });
  producerSide.AwaitWaiters(1);
  Stall(producer);
  producerSide.Reset();
  producer.join();
  EXPECT_EQ(added.load(), 0) << "a frame from before the reset is not published after it";
  EXPECT_EQ(producerSide.GetFrame(0), nullptr);
}

TEST(FrameBuffer, ClosedBufferStaysClosedThroughAReset) {
  FrameBuffer buffer(0, 1);
  TestFrame before(1), after(2);
  // Left untaken, so that the null result after Close() cannot be explained by an empty buffer.
  ASSERT_EQ(buffer.AddFrame(before.Record()), 1);
  buffer.Close();
  EXPECT_EQ(buffer.GetFrame(0), nullptr) << "a closed buffer hands out no frame";
  buffer.Reset();
  EXPECT_EQ(buffer.AddFrame(after.Record()), 0);
  // Were the reset to reopen it, this wait would never end.
  auto waited = std::async(std::launch::async, [&] { return buffer.GetFrame(1); });
  ASSERT_EQ(waited.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waited.get(), nullptr);
}

TEST(FrameBuffer, DestructionWaitsForAWaiterThatSleptThroughItsWindow) {
  auto buffer = std::make_unique<FrameBuffer>(0, 1);
  std::atomic<FrameData*> taken{reinterpret_cast<FrameData*>(1)};
  std::thread consumer([&, raw = buffer.get()] { taken = raw->GetFrame(1); });
  buffer->AwaitWaiters(1);
  Stall(consumer);
  buffer.reset();  // frees the slots only once the consumer has left
  consumer.join();
  EXPECT_EQ(taken.load(), nullptr);
}

TEST(FrameBuffer, ResetBetweenReadinessTestAndTakingGivesNoFrame) {
  FrameBuffer buffer(0, 1);
  TestFrame frame(1);
  ASSERT_EQ(buffer.AddFrame(frame.Record()), 1);
  std::atomic<FrameData*> taken{reinterpret_cast<FrameData*>(1)};
  {
    // The consumer finds a frame ready, then waits for the mutex while the
    // reset clears the slots.
    MutexHolder holder(buffer.hMutex);
    WatchedThread consumer([&] { taken = buffer.GetFrame(0); });
    // The reset must not start before the consumer is stuck at the mutex, or GetFrame would simply
    // find no frame and the case would go untested.
    ASSERT_TRUE(consumer.AwaitBlocked());
    buffer.Reset();
    // Released by hand because the consumer, declared later, is destroyed before the holder, which
    // would still own the mutex at that point.
    holder.Release();
  }
  EXPECT_EQ(taken.load(), nullptr);
  // -1 means that the consumer holds no slot, so the failed take left no claim behind.
  EXPECT_EQ(buffer.Roles().readIndex, -1);
  TestFrame next(2);
  ASSERT_EQ(buffer.AddFrame(next.Record()), 1);
  EXPECT_TRUE(next.IsCarriedBy(buffer.GetFrame(0)));
}

// WaitForFrame takes nothing: it tells a frame to take (1), a limit reached
// with none (0), and a buffer that will give none (-1).
TEST(FrameBuffer, WaitForFrameTellsReadyTimedOutAndNoneToCome) {
  {
    FrameBuffer buffer(0, 1);
    EXPECT_EQ(buffer.WaitForFrame(0), 0);
    EXPECT_EQ(buffer.WaitForFrame(5), 0);
    TestFrame frame(1);
    ASSERT_EQ(buffer.AddFrame(frame.Record()), 1);
    EXPECT_EQ(buffer.WaitForFrame(0), 1);
    EXPECT_EQ(buffer.WaitForFrame(0), 1) << "the frame is still there";
    EXPECT_TRUE(frame.IsCarriedBy(buffer.GetFrame(0)));
    buffer.EndOfStream();
    // The long limit separates the two outcomes: a buffer that ignored the end would wait it out
    // and return 0.
    EXPECT_EQ(buffer.WaitForFrame(10000), -1) << "the end, with every frame taken";
    buffer.Reset();
    EXPECT_EQ(buffer.WaitForFrame(0), 0) << "a reset forgets the end";
    buffer.Close();
    EXPECT_EQ(buffer.WaitForFrame(10000), -1);
  }
  {
    FrameBuffer buffer(0, 0);
    TestFrame last(7);
    ASSERT_EQ(buffer.AddFrame(last.Record()), 1);
    buffer.EndOfStream();
    EXPECT_EQ(buffer.WaitForFrame(10000), 1) << "the last frame comes before the end";
  }
}

// A wait in progress wakes with the frame, and ends with -1 when the buffer
// is reset or destroyed meanwhile.
TEST(FrameBuffer, WaitForFrameWakesWithTheFrameTheResetOrTheDestruction) {
  auto buffer = std::make_unique<FrameBuffer>(0, 1);
  // 2 is none of the results WaitForFrame gives, so it cannot be mistaken for one.
  std::atomic<int> outcome{2};
  std::thread waiter([&, raw = buffer.get()] { outcome = raw->WaitForFrame(INT32_MAX); });
  buffer->AwaitWaiters(1);
  TestFrame frame(1);
  ASSERT_EQ(buffer->AddFrame(frame.Record()), 1);
  waiter.join();
  EXPECT_EQ(outcome.load(), 1);
  // WaitForFrame left the frame in place. It must be taken here, or the next wait would return 1
  // at once and never be in progress when the reset comes.
  ASSERT_NE(buffer->GetFrame(0), nullptr);

  waiter = std::thread([&, raw = buffer.get()] { outcome = raw->WaitForFrame(INT32_MAX); });
  buffer->AwaitWaiters(1);
  buffer->Reset();
  waiter.join();
  EXPECT_EQ(outcome.load(), -1);

  waiter = std::thread([&, raw = buffer.get()] { outcome = raw->WaitForFrame(INT32_MAX); });
  buffer->AwaitWaiters(1);
  buffer.reset();
  waiter.join();
  EXPECT_EQ(outcome.load(), -1);
}
