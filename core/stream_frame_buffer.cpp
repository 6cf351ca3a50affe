#include "core/stream_frame_buffer.h"

#include <condition_variable>
#include <mutex>

namespace {

// Retirements waiting for the users of a buffer to leave. A user that
// leaves last looks here after its count has dropped, a retirement counts
// itself here before it takes the buffer out of reach and tests the count:
// both sequentially consistent, so either the retirement sees the count at
// 0 or the user sees the retirement and wakes it.
std::atomic<int> g_retirements{0};
std::mutex g_usersLeftLock;
std::condition_variable g_usersLeft;

}  // namespace

FrameBufferUse::FrameBufferUse(StreamData& stream) : users_(stream.frameBufferUsers) {
  users_.fetch_add(1);
  buffer_ = stream.pFrameBuffer.load();
}

FrameBufferUse::~FrameBufferUse() {
  if (users_.fetch_sub(1) != 1 || g_retirements.load() == 0) return;
  std::lock_guard guard(g_usersLeftLock);
  g_usersLeft.notify_all();
}

namespace {

// The stream's buffer taken out of reach, with no use of it left.
std::unique_ptr<FrameBuffer> TakeFrameBuffer(StreamData& stream) {
  if (!stream.pFrameBuffer.load()) return nullptr;
  ++g_retirements;
  std::unique_ptr<FrameBuffer> retired(stream.pFrameBuffer.exchange(nullptr));
  if (retired) {
    retired->Close();
    // Users that came after the exchange found no buffer and leave at once;
    // the others were woken by the close.
    std::unique_lock guard(g_usersLeftLock);
    g_usersLeft.wait(guard, [&] { return stream.frameBufferUsers.load() == 0; });
  }
  --g_retirements;
  return retired;
}

}  // namespace

void RetireFrameBuffer(StreamData& stream) {
  TakeFrameBuffer(stream);
  DropReplacedFrameBuffer(stream);
}

void DropReplacedFrameBuffer(StreamData& stream) {
  delete stream.replacedFrameBuffer.exchange(nullptr);
}

void CloseFrameBuffer(StreamData& stream) {
  if (FrameBufferUse buffer(stream); buffer) buffer->Close();
}

void InstallFrameBuffer(StreamData& stream, std::unique_ptr<FrameBuffer> buffer) {
  delete stream.replacedFrameBuffer.exchange(TakeFrameBuffer(stream).release());
  stream.pFrameBuffer.store(buffer.release());
}
