/*
 * Decodes compressed pictures on several threads and hands them back in the order they were
 * queued. The slots form a ring: Reserve picks the one after the newest, Queue or QueueShared
 * submits it, a worker in Work decodes it, and TakeOldest empties the one at head_. One lock
 * guards the slot states, head_ and count_; decoding runs outside it. Reserve must come before
 * either queueing call, since only it checks for room and sets the position.
 */
#include "codecs/decode_ahead.h"

#include <algorithm>
#include <system_error>
#include <utility>

DecodeAhead::DecodeAhead(int workers, size_t pictureSize, Decode decode)
    : pictureSize_(pictureSize), decode_(std::move(decode)) {
  workers_.reserve(static_cast<size_t>(std::max(workers, 0)));
  // The workers wait for the lock until there are slots for them.
  std::lock_guard guard(lock_);
  try {
    for (int worker = 0; worker < workers; ++worker) workers_.emplace_back([this, worker] { Work(worker); });
  } catch (const std::system_error&) {
    // A process out of threads: the workers there are (see Workers()).
  }
  slots_.resize(std::max<size_t>(workers_.size(), 1));
}

DecodeAhead::~DecodeAhead() {
  {
    std::lock_guard guard(lock_);
    // Set under the lock, so a worker cannot test it and then miss the wake-up. Workers finish a
    // decode in hand, but pictures still queued are dropped.
    ending_ = true;
  }
  queued_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  for (Slot& slot : slots_) Empty(slot);
}

int DecodeAhead::Queued() const {
  std::lock_guard guard(lock_);
  return count_;
}

int64_t DecodeAhead::Oldest() const {
  std::lock_guard guard(lock_);
  return count_ > 0 ? At(head_).position : -1;
}

std::vector<BYTE>* DecodeAhead::Reserve(int64_t position) {
  std::lock_guard guard(lock_);
  if (count_ == Capacity()) return nullptr;
  // A slot reserved and never queued (its read failed) is simply taken again.
  Slot& slot = At(head_ + count_);
  // count_ is not raised yet, so workers do not see the slot and the caller can fill its data
  // without the lock.
  slot.state = State::Reserved;
  slot.position = position;
  return &slot.data;
}

void DecodeAhead::Queue(size_t size, BYTE* target) {
  {
    std::lock_guard guard(lock_);
    Slot& slot = At(head_ + count_);
    slot.size = std::min(size, slot.data.size());
    slot.target = target;
    Enqueue(slot);
  }
  queued_.notify_one();
}

void DecodeAhead::QueueShared(const BYTE* data, size_t size, AVBufferRef* owner, BYTE* target) {
  {
    std::lock_guard guard(lock_);
    Slot& slot = At(head_ + count_);
    slot.shared = data;
    // The slot takes over this reference until Empty releases it, so the shared bytes stay alive
    // while a worker reads them.
    slot.owner = owner;
    slot.size = size;
    slot.target = target;
    Enqueue(slot);
  }
  queued_.notify_one();
}

void DecodeAhead::Enqueue(Slot& slot) {
  ++count_;
  slot.state = State::Queued;
}

void DecodeAhead::Empty(Slot& slot) {
  slot.state = State::Free;
  slot.shared = nullptr;
  slot.target = nullptr;
  av_buffer_unref(&slot.owner);
}

bool DecodeAhead::TakeOldest(std::vector<BYTE>* picture, std::vector<BYTE>* refused) {
  std::unique_lock guard(lock_);
  if (count_ == 0) return false;
  Slot& slot = At(head_);
  // Waits for the head slot even when later ones are done, which keeps the order. Only a worker
  // can end this wait.
  decoded_.wait(guard, [&] { return slot.state == State::Decoded || slot.state == State::Failed; });
  const bool decoded = slot.state == State::Decoded;
  if (decoded && !slot.target) {
    picture->resize(pictureSize_);
    std::swap(*picture, slot.picture);
  } else if (refused && slot.shared) {
    refused->assign(slot.shared, slot.shared + slot.size);
  } else if (refused) {
    slot.data.resize(slot.size);
    std::swap(*refused, slot.data);
  }
  Empty(slot);
  head_ = (head_ + 1) % Capacity();
  --count_;
  return decoded;
}

void DecodeAhead::Drop() {
  std::unique_lock guard(lock_);
  for (Slot& slot : slots_)
    if (slot.state == State::Queued) slot.state = State::Free;
  // A busy worker uses its slot and target without the lock, so nothing may be emptied before it
  // is done.
  decoded_.wait(guard, [&] { return busy_ == 0; });
  for (Slot& slot : slots_) Empty(slot);
  head_ = 0;
  count_ = 0;
}

void DecodeAhead::Work(int worker) {
  std::unique_lock guard(lock_);
  for (;;) {
    Slot* next = nullptr;
    queued_.wait(guard, [&] {
      // Scans from the head, so the oldest queued picture is started first.
      for (int i = 0; i < count_ && !next; ++i)
        if (At(head_ + i).state == State::Queued) next = &At(head_ + i);
      return ending_ || next;
    });
    if (ending_) return;
    Slot& slot = *next;
    slot.state = State::Busy;
    ++busy_;
    guard.unlock();
    // Only this worker touches a busy slot, so it decodes without the lock.
    BYTE* picture = slot.target;
    if (!picture) {
      slot.picture.resize(pictureSize_);
      picture = slot.picture.data();
    }
    const BYTE* bytes = slot.shared ? slot.shared : slot.data.data();
    const bool decoded = decode_(worker, bytes, slot.size, picture);
    guard.lock();
    slot.state = decoded ? State::Decoded : State::Failed;
    --busy_;
    decoded_.notify_all();
  }
}
