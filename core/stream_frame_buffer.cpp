#include "core/stream_frame_buffer.h"

FrameBufferUse::FrameBufferUse(StreamData& stream) : users_(stream.frameBufferUsers) {
  users_.fetch_add(1);
  buffer_ = stream.pFrameBuffer.load();
}

FrameBufferUse::~FrameBufferUse() {
  users_.fetch_sub(1);
}

void RetireFrameBuffer(StreamData& stream) {
  std::unique_ptr<FrameBuffer> retired(stream.pFrameBuffer.exchange(nullptr));
  if (!retired) return;
  retired->Close();
  // Users that came after the exchange found no buffer and leave at once;
  // the others leave at their next poll now that the buffer is closed.
  while (stream.frameBufferUsers.load() > 0) Sleep(1);
}

void CloseFrameBuffer(StreamData& stream) {
  if (FrameBufferUse buffer(stream); buffer) buffer->Close();
}

void InstallFrameBuffer(StreamData& stream, std::unique_ptr<FrameBuffer> buffer) {
  RetireFrameBuffer(stream);
  stream.pFrameBuffer.store(buffer.release());
}
