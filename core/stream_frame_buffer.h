// A stream's frame buffer, shared between the threads that use it
// (DeliverFrame on a streaming thread, GetImage on the host's or a player's
// thread, a reposition's reset) and the thread that retires it (a stop, or a
// set-up call replacing it).
//
// A user announces itself in the stream's user count before it loads the
// pointer; retirement exchanges the pointer for null before it reads the
// count. Both are sequentially consistent, so either the user sees null or
// the retirement sees the user and waits for it to leave; the last user to
// leave wakes it. Closing the buffer first wakes a user that waits inside it
// for a frame, or for the consumer, so the wait is short.
#pragma once

#include "core/stream_data.h"
#include "frames/frame_buffer.h"

#include <memory>

// One use of a stream's frame buffer: while it lives, the buffer it holds
// (possibly none) is not destroyed.
class FrameBufferUse {
 public:
  explicit FrameBufferUse(StreamData& stream);
  ~FrameBufferUse();
  FrameBufferUse(const FrameBufferUse&) = delete;
  FrameBufferUse& operator=(const FrameBufferUse&) = delete;

  explicit operator bool() const { return buffer_ != nullptr; }
  FrameBuffer* operator->() const { return buffer_; }

 private:
  std::atomic<int>& users_;
  FrameBuffer* buffer_;
};

// Takes the stream's buffer out of reach, ends the waits inside it, waits
// until no use of it is left and destroys it, with a buffer it replaced.
// Nothing happens when the stream has no buffer.
void RetireFrameBuffer(StreamData& stream);

// Destroys the buffer that the stream's buffer replaced, if any: the frame
// the host took from it is no longer promised.
void DropReplacedFrameBuffer(StreamData& stream);

// Ends every wait inside the stream's buffer for good without retiring it:
// a producer held until the consumer takes a frame leaves at once,
// and the buffer hands out no frame any more.
void CloseFrameBuffer(StreamData& stream);

// Takes the stream's buffer, if any, out of use as RetireFrameBuffer does,
// but keeps it as the replaced buffer until the stream's next GetImage; and
// makes `buffer` the stream's.
void InstallFrameBuffer(StreamData& stream, std::unique_ptr<FrameBuffer> buffer);
