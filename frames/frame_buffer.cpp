#include "frames/frame_buffer.h"

#include <tobrix/dbg.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <sched.h>

namespace {

constexpr int kMutexWaitMs = 500;

// Waking a thread that sleeps in a wait costs the waker a system call and,
// when the sleeper's core is idle, an interrupt to that core: microseconds
// a frame, paid by a producer on its way to the next frame. What comes
// within this long is met without sleeping; yielding meanwhile leaves the
// core to any other thread that can run.
constexpr std::chrono::microseconds kLongestSpin{50};

// True as soon as done() holds, false when it has not held for `longest`.
template <typename Done>
bool SpinBriefly(Done done, std::chrono::microseconds longest) {
  const auto until = std::chrono::steady_clock::now() + longest;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    sched_yield();
  }
  return true;
}

// Lowest slot that is neither published nor held by the consumer.
int8_t LowestFreeSlot(int ready, int read) {
  for (int8_t slot = 0; slot < FrameBuffer::kSlotCount; ++slot)
    if (slot != ready && slot != read) return slot;
  return 0;  // unreachable: three slots, at most two excluded
}

}  // namespace

// The last thing a call does is to leave under the wait lock, so the
// destruction, which waits there for the count to reach 0, frees nothing
// that a leaving call still touches.
class FrameBuffer::CallInside {
 public:
  explicit CallInside(FrameBuffer& buffer) : buffer_(buffer), resetsAtStart(buffer.resetCount.load()) {
    ++buffer_.callsInside;
  }
  ~CallInside() {
    std::lock_guard guard(buffer_.waitLock);
    if (--buffer_.callsInside == 0 && buffer_.closed) buffer_.changed.notify_all();
  }
  CallInside(const CallInside&) = delete;
  CallInside& operator=(const CallInside&) = delete;

 private:
  FrameBuffer& buffer_;

 public:
  // A reset from now on ends the call's waits, even one that comes before
  // the call begins to wait.
  const unsigned resetsAtStart;
};

int WaitForMutex(HANDLE hMutex, const char* name, int milliseconds) {
  switch (WaitForSingleObject(hMutex, static_cast<DWORD>(milliseconds))) {
    case WAIT_OBJECT_0:
      return 1;
    case WAIT_TIMEOUT:
      dbg("warning: time expired (%d ms) waiting for \"%s\" mutex\n", milliseconds, name);
      return 0;
    case WAIT_ABANDONED:
      // The wait made this thread the owner; counting it as not obtained
      // must not leave the mutex owned for good.
      ReleaseMutex(hMutex);
      [[fallthrough]];
    default:
      dbg("error: unable to get \"%s\" mutex\n", name);
      return 0;
  }
}

FrameBuffer::FrameBuffer(int bytesPerImage, int canSkip)
    : bytesPerImage(bytesPerImage > 0 ? static_cast<size_t>(bytesPerImage) : 0), canSkip(canSkip) {
  dbg("Creating frame buffer -- %d bpi, %d can skip\n", bytesPerImage, canSkip);
  if (bytesPerImage > 0)
    for (int slot = 0; slot < kSlotCount; ++slot) ReserveBlock(slot, this->bytesPerImage);
  hMutex = CreateMutexA(nullptr, FALSE, nullptr);
  if (!hMutex) dbg("error: unable to create mutex for frame buffer\n");
  Reset();
  active = 1;
}

FrameBuffer::~FrameBuffer() {
  Close();
  // The closing woke every waiter; the slots must outlive the calls on
  // their way out.
  {
    std::unique_lock guard(waitLock);
    changed.wait(guard, [&] { return callsInside.load() == 0; });
  }
  for (FrameData& slot : slots) std::free(slot.pImage);
  if (hMutex) CloseHandle(hMutex);
}

void FrameBuffer::Changed() {
  { std::lock_guard guard(waitLock); }
  changed.notify_all();
}

// The count rises only while waitLock is held up to the wait, so whoever
// sees it raised knows the call is blocked in the wait, or has woken.
template <typename Done>
bool FrameBuffer::WaitCounted(std::unique_lock<std::mutex>& guard, Done done, int limit) {
  if (done()) return true;
  ++waiters;
  if (waitersAwaited) changed.notify_all();
  bool met = true;
  if (limit < 0)
    changed.wait(guard, done);
  else
    met = changed.wait_for(guard, std::chrono::milliseconds(limit), done);
  --waiters;
  return met;
}

void FrameBuffer::AwaitWaiters(int count) {
  std::unique_lock guard(waitLock);
  ++waitersAwaited;
  changed.wait(guard, [&] { return waiters >= count; });
  --waitersAwaited;
}

template <typename Done>
bool FrameBuffer::WaitUntil(unsigned resetsAtStart, Done done) {
  // What the wait tests is atomic, so the spin needs no lock.
  const auto over = [&] { return WaitInterrupted(resetsAtStart) || done(); };
  if (!SpinBriefly(over, kLongestSpin)) {
    std::unique_lock guard(waitLock);
    WaitCounted(guard, over, -1);
  }
  return !WaitInterrupted(resetsAtStart);
}

bool FrameBuffer::FrameOrEnd() const {
  return roles.load().readyIndex >= 0 || ended;
}

// No window to sleep through: a waiter that comes late still finds the
// reset counted since its call began.
void FrameBuffer::Reset() {
  ++resetCount;
  active = 0;
  Changed();
  roles = SlotRoles{-1, 0, -1, 0};
  ended = false;
  active = 1;
}

void FrameBuffer::Close() {
  closed = true;
  active = 0;
  Changed();
}

void FrameBuffer::EndOfStream() {
  ended = true;
  Changed();
}

bool FrameBuffer::WaitInterrupted(unsigned resetsAtStart) const {
  return closed || !active || resetCount != resetsAtStart;
}

// Makes the slot's block hold at least `bytes`; on failure the slot keeps
// its old block.
int FrameBuffer::ReserveBlock(int slot, size_t bytes) {
  if (blockBytes[slot] >= bytes) return 1;
  void* block = std::malloc(bytes);
  if (!block) {
    dbg("failed to allocate %d bytes for image buffer %d\n", static_cast<int>(bytes), slot);
    return 0;
  }
  std::free(slots[slot].pImage);
  slots[slot].pImage = static_cast<uint8_t*>(block);
  blockBytes[slot] = bytes;
  return 1;
}

bool FrameBuffer::AwaitRoom() {
  CallInside inside(*this);
  return AwaitRoom(inside);
}

bool FrameBuffer::AwaitRoom(const CallInside& inside) {
  if (canSkip || roles.load().readyIndex < 0) return !closed;
  return WaitUntil(inside.resetsAtStart, [&] { return roles.load().readyIndex < 0; });
}

size_t FrameBuffer::ImageBytes(const FrameData& frame) const {
  return frame.pFormat ? frame.pFormat->bmiHeader.biSizeImage : bytesPerImage;
}

uint8_t* FrameBuffer::StageFrame(const FrameData& frame) {
  CallInside inside(*this);
  const size_t bytes = ImageBytes(frame);
  const int w = roles.load().writeIndex;
  if (closed || bytes == 0 || !frame.pImage || !ReserveBlock(w, bytes)) return nullptr;
  if (frame.pImage != slots[w].pImage) std::memcpy(slots[w].pImage, frame.pImage, bytes);
  return slots[w].pImage;
}

int FrameBuffer::AddFrame(FrameData* pfd) {
  return Add(pfd, false);
}

int FrameBuffer::AddFrameKeepingBlock(FrameData* pfd) {
  return Add(pfd, true);
}

int FrameBuffer::Add(FrameData* pfd, bool keepBlock) {
  if (!pfd) return 0;
  CallInside inside(*this);
  if (closed) return 0;
  const int w = roles.load().writeIndex;
  const size_t bytes = ImageBytes(*pfd);
  if (bytes > 0 && !pfd->pImage) return 0;
  if (!ReserveBlock(w, bytes)) return 0;
  bytesPerImage = bytes;

  // The write slot is neither ready nor held, so the copy, or the exchange
  // of its block, needs no lock. A picture staged into it is there already;
  // one staged into another slot (a reset moved the write slot since) is
  // copied from there.
  FrameData& slot = slots[w];
  if (keepBlock && bytes > 0) {
    std::swap(slot.pImage, pfd->pImage);
    blockBytes[w] = bytes;
  } else if (bytes > 0 && pfd->pImage != slot.pImage) {
    std::memcpy(slot.pImage, pfd->pImage, bytes);
  }
  slot.pFormat = nullptr;
  slot.iSource = pfd->iSource;
  slot.userValue = pfd->userValue;
  slot.timeStamp = pfd->timeStamp;
  slot.frameNumber = pfd->frameNumber;

  if (!AwaitRoom(inside)) return 0;

  if (!WaitForMutex(hMutex, "frame buffer - add frame", kMutexWaitMs)) return 0;
  SlotRoles current = roles.load();
  SlotRoles next;
  do {
    next = current;
    next.readyIndex = static_cast<int8_t>(w);
    next.writeIndex = LowestFreeSlot(w, current.readIndex);
  } while (!roles.compare_exchange_weak(current, next));
  ReleaseMutex(hMutex);
  Changed();
  return 1;
}

FrameData* FrameBuffer::GetFrame(int wait) {
  CallInside inside(*this);
  if (closed) return nullptr;
  if (roles.load().readyIndex < 0) {
    if (!wait) return nullptr;
    if (!WaitUntil(inside.resetsAtStart, [&] { return FrameOrEnd(); }) || roles.load().readyIndex < 0)
      return nullptr;
  }

  if (!WaitForMutex(hMutex, "frame buffer - get frame", kMutexWaitMs)) return nullptr;
  // A Reset may have come since the test above: then there is no frame.
  FrameData* frame = nullptr;
  SlotRoles current = roles.load();
  SlotRoles next;
  do {
    if (current.readyIndex < 0) break;
    next = current;
    next.readIndex = current.readyIndex;
    next.readyIndex = -1;
  } while (!roles.compare_exchange_weak(current, next));
  if (current.readyIndex >= 0) frame = &slots[current.readyIndex];
  ReleaseMutex(hMutex);
  if (frame) Changed();
  return frame;
}

int FrameBuffer::WaitForFrame(int milliseconds) {
  CallInside inside(*this);
  const auto until = [&] { return WaitInterrupted(inside.resetsAtStart) || FrameOrEnd(); };
  const int limit = milliseconds > 0 ? milliseconds : 0;
  if (!SpinBriefly(until, std::min<std::chrono::microseconds>(kLongestSpin, std::chrono::milliseconds(limit)))) {
    std::unique_lock guard(waitLock);
    if (!WaitCounted(guard, until, limit)) return 0;
  }
  return !WaitInterrupted(inside.resetsAtStart) && roles.load().readyIndex >= 0 ? 1 : -1;
}
