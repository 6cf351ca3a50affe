#include "core/stream_frame_buffer.h"

FrameBufferUse::FrameBufferUse(StreamData& stream) : users_(stream.frameBufferUsers) {
  users_.fetch_add(1);
  buffer_ = stream.pFrameBuffer.load();
}

FrameBufferUse::~FrameBufferUse() {
  users_.fetch_sub(1);
}

namespace {

// The stream's buffer taken out of reach, with no use of it left.
std::unique_ptr<FrameBuffer> TakeFrameBuffer(StreamData& stream) {
  std::unique_ptr<FrameBuffer> retired(stream.pFrameBuffer.exchange(nullptr));
  if (!retired) return nullptr;
  retired->Close();
  // Users that came after the exchange found no buffer and leave at once;
  // the others leave at their next poll now that the buffer is closed.
  while (stream.frameBufferUsers.load() > 0) Sleep(1);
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
