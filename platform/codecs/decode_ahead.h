// Decoding ahead of a reader that reads a stream in order: while the caller
// uses one picture, worker threads decode the frames after it, each frame on
// its own, so only frames that need no other frame (intra-only codecs such as
// Motion JPEG) may go through it.
//
// The caller queues compressed frames in the order it will take them and
// takes their pictures back in that order. A picture is handed over by
// swapping buffers: the caller's previous buffer goes back to the worker
// slot it came from, so nothing is copied or allocated per frame, and the
// memory held is one picture and one compressed frame per slot, as many
// slots as workers. A compressed frame in a buffer of libavcodec's (a
// demuxed packet) is not copied either: its slot holds a reference on the
// buffer until the frame is taken or dropped.
//
// One caller thread at a time; the workers are the pipeline's own and end
// with it (a decode under way is finished first, its picture dropped).
#pragma once

#include <platform/types.h>

extern "C" {
#include <libavutil/buffer.h>
}

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class DecodeAhead {
 public:
  // Decodes one frame into a picture buffer of pictureSize bytes; worker is
  // the index of the worker calling (0 .. workers-1), for decoder state kept
  // per worker. False when the frame cannot be decoded this way.
  using Decode = std::function<bool(int worker, const BYTE* data, size_t size, BYTE* picture)>;

  DecodeAhead(int workers, size_t pictureSize, Decode decode);
  ~DecodeAhead();
  DecodeAhead(const DecodeAhead&) = delete;
  DecodeAhead& operator=(const DecodeAhead&) = delete;

  // The workers that could be started, fewer than asked when the process
  // is short of threads; with none, nothing queued would ever decode.
  int Workers() const { return static_cast<int>(workers_.size()); }
  // Frames queued and not yet taken, at most Capacity(): one a worker.
  int Queued() const;
  int Capacity() const { return static_cast<int>(slots_.size()); }
  // The position of the oldest frame queued; -1 when none is.
  int64_t Oldest() const;

  // A free slot's buffer for the compressed frame at position, for the caller
  // to fill (and size) before Queue; null when every slot is taken.
  std::vector<BYTE>* Reserve(int64_t position);
  // Hands the frame reserved last to the workers: size bytes of its buffer.
  // Its picture goes into target where one is given (pictureSize bytes that
  // stay the caller's and must outlive the frame's take or drop), else into
  // a buffer of the slot's.
  void Queue(size_t size, BYTE* target = nullptr);
  // Hands the frame reserved last to the workers as size bytes at data,
  // which lie in `owner`; the slot takes that reference over. Its picture
  // goes where Queue's would.
  void QueueShared(const BYTE* data, size_t size, AVBufferRef* owner, BYTE* target = nullptr);

  // Waits for the oldest frame queued and swaps its picture with *picture
  // (sized to pictureSize bytes first); a frame queued with a target has
  // its picture there already, and picture may be null. False, with
  // *picture left as it was, when that frame did not decode (it is taken
  // all the same) or when no frame is queued. A frame that did not decode
  // leaves its data in *refused, where given, for the caller to decode
  // another way.
  bool TakeOldest(std::vector<BYTE>* picture, std::vector<BYTE>* refused = nullptr);

  // Forgets every frame queued, for a caller that goes elsewhere in the
  // stream; waits for the decodes under way.
  void Drop();

 private:
  enum class State { Free, Reserved, Queued, Busy, Decoded, Failed };
  struct Slot {
    State state = State::Free;
    int64_t position = -1;
    size_t size = 0;
    std::vector<BYTE> data;
    BYTE* target = nullptr;  // the caller's, for this frame's picture
    // Set for a frame queued where it lies: its bytes and their buffer.
    const BYTE* shared = nullptr;
    AVBufferRef* owner = nullptr;
    std::vector<BYTE> picture;
  };
  void Work(int worker);
  void Enqueue(Slot& slot);
  // The slot is free again: a shared frame's buffer is let go.
  static void Empty(Slot& slot);
  Slot& At(int index) { return slots_[static_cast<size_t>(index) % slots_.size()]; }
  const Slot& At(int index) const { return slots_[static_cast<size_t>(index) % slots_.size()]; }

  const size_t pictureSize_;
  const Decode decode_;
  mutable std::mutex lock_;
  std::condition_variable queued_;   // workers wait for frames (or the end)
  std::condition_variable decoded_;  // the caller waits for a picture
  std::vector<Slot> slots_;
  int head_ = 0;   // the oldest slot in use
  int count_ = 0;  // slots in use from head_ on, in queue order
  int busy_ = 0;
  bool ending_ = false;
  std::vector<std::thread> workers_;
};
