// The three-slot buffer through which a playing graph stream's frames pass
// from the streaming thread (AddFrame) to the consumer (GetFrame).
#pragma once

#include <tobrix.h>

#include <platform/win32.h>

#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <cstdint>

// Waits for the mutex up to the limit: 1 when it is held, 0 (with a log line
// that names it) when it is not.
int WaitForMutex(HANDLE hMutex, const char* name, int milliseconds);

class FrameBuffer {
 public:
  static constexpr int kSlotCount = 3;

  // Which slot plays which role; -1 for none. Kept in one word so that a
  // Reset, which takes no lock, never mixes its values with those of a
  // publish or a take in progress.
  struct SlotRoles {
    int8_t readIndex;   // last handed to the consumer; never written into
    int8_t writeIndex;  // the next frame is copied here
    int8_t readyIndex;  // newest published, not yet taken
    int8_t unused;      // rounds the word up to four bytes, exchanged without a lock
  };

  // The roles packed into one 32-bit word. An atomic of the struct itself
  // is not lock-free with clang, which calls libatomic for the exchange of
  // a byte-aligned four-byte type; an atomic word is lock-free everywhere.
  class AtomicSlotRoles {
   public:
    explicit AtomicSlotRoles(SlotRoles initial) : word(Pack(initial)) {}
    SlotRoles load() const { return Unpack(word.load()); }
    AtomicSlotRoles& operator=(SlotRoles desired) {
      word.store(Pack(desired));
      return *this;
    }
    bool compare_exchange_weak(SlotRoles& expected, SlotRoles desired) {
      uint32_t seen = Pack(expected);
      const bool exchanged = word.compare_exchange_weak(seen, Pack(desired));
      expected = Unpack(seen);
      return exchanged;
    }

   private:
    static uint32_t Pack(SlotRoles r) { return std::bit_cast<uint32_t>(r); }
    static SlotRoles Unpack(uint32_t w) { return std::bit_cast<SlotRoles>(w); }
    std::atomic<uint32_t> word;
  };

  FrameBuffer(int bytesPerImage, int canSkip);
  ~FrameBuffer();
  FrameBuffer(const FrameBuffer&) = delete;
  FrameBuffer& operator=(const FrameBuffer&) = delete;

  // 1 when the frame was published, 0 when it was not. A record whose
  // picture is already in the slot it goes to (see StageFrame) is not copied.
  int AddFrame(FrameData* pfd);
  // As AddFrame, but the record's image block (of std::malloc, at least the
  // image size) becomes the slot's without a copy, and the record gets the
  // slot's former block, which now belongs to the caller, in exchange: then
  // pImage differs, even when the frame is not published (0).
  int AddFrameKeepingBlock(FrameData* pfd);
  // Producer only: copies the frame's picture into the slot that the next
  // AddFrame fills, and returns that slot's block, which a record handed to
  // AddFrame then carries in place of its own picture; null (nothing copied)
  // when the buffer is closed, the frame has no picture or no block could be
  // reserved. The slot is neither ready nor held, so the copy takes no lock,
  // and a producer makes it before it takes locks that other streams share.
  uint8_t* StageFrame(const FrameData& frame);
  // A buffer that holds frames keeps the producer until the consumer has
  // taken the ready frame; this is that wait alone, which AddFrame then
  // need not repeat for a single producer. False when a reset or close
  // ended it.
  bool AwaitRoom();
  // The newest published frame, or null; wait nonzero blocks until a frame
  // comes, the stream has ended, or the buffer is reset or destroyed.
  FrameData* GetFrame(int wait);
  // Waits up to the limit for a frame to take, without taking it: 1 when
  // one is ready, 0 when the time ran out, -1 when none will come (the
  // stream has ended, or the buffer was reset or closed meanwhile).
  int WaitForFrame(int milliseconds);
  // The stream has ended: once its last frame is taken, GetFrame returns
  // null at once, until a Reset.
  void EndOfStream();
  // Forgets every frame; ends the waits in progress.
  void Reset();
  // Ends every wait for good: from now on the buffer takes and hands out no
  // frame, and a Reset does not make it usable again. The first step of
  // retiring or destroying a buffer.
  void Close();

  SlotRoles Roles() const { return roles.load(); }

  // While 0 the buffer is being reset or destroyed.
  std::atomic<int> active{1};
  // Set by Close, never cleared.
  std::atomic<bool> closed{false};
  // Set by EndOfStream, cleared by Reset.
  std::atomic<bool> ended{false};
  FrameData slots[kSlotCount] = {};
  // Size of each slot's image block; a block grows when a larger frame comes.
  size_t blockBytes[kSlotCount] = {};
  // Size of the frames carried: from the constructor, then from the format
  // of the latest frame. A frame given without a format has this size.
  size_t bytesPerImage;
  AtomicSlotRoles roles{SlotRoles{-1, 0, -1, 0}};
  int canSkip;
  // Held while the slot roles change in AddFrame and GetFrame.
  HANDLE hMutex = nullptr;
  // Counts resets: a call notes the count when it begins, and any reset
  // since then ends its waits, however late it comes to wait.
  std::atomic<unsigned> resetCount{0};
  // Calls in progress; destruction waits for them. A call leaves under
  // waitLock.
  std::atomic<int> callsInside{0};
  // Wakes the waits for a frame, for room, for the end: taken after each
  // change they wait for (a frame published or taken, a reset, a close, the
  // end), so a wait that tests under it misses none.
  std::mutex waitLock;
  std::condition_variable changed;

  // Blocks until `count` calls are blocked in a wait for a change of the
  // buffer, so that a test acts only once they have come to it.
  void AwaitWaiters(int count);

 private:
  class CallInside;
  bool AwaitRoom(const CallInside& inside);
  bool FrameOrEnd() const;
  void Changed();
  // Waits until `done` holds or the wait is interrupted; false for the latter.
  template <typename Done>
  bool WaitUntil(unsigned resetsAtStart, Done done);
  bool WaitInterrupted(unsigned resetsAtStart) const;
  int Add(FrameData* pfd, bool keepBlock);
  int ReserveBlock(int slot, size_t bytes);
  size_t ImageBytes(const FrameData& frame) const;
  // Waits on `changed` for `done`, up to the limit in milliseconds (none
  // when negative), counted in `waiters` meanwhile; false when time ran out.
  template <typename Done>
  bool WaitCounted(std::unique_lock<std::mutex>& guard, Done done, int limit);
  // Both under waitLock: calls blocked in a wait, and the AwaitWaiters in
  // progress, which alone need a wakeup when a wait begins.
  int waiters = 0;
  int waitersAwaited = 0;
};
static_assert(std::atomic<uint32_t>::is_always_lock_free);
