/*
 * Lets a sample carry a libavcodec packet by reference. The pool makes samples that each own an
 * AVPacket, Hold moves a demuxed packet into one, and ReferencePacketBytes later takes a reference
 * of its own on the buffer behind a sample's bytes.
 */
#include "packet_samples.h"

#include <platform/com_ptr.h>

extern "C" {
#include <libavcodec/defs.h>
}

#include <new>

AVBufferRef* ReferencePacketBytes(IMediaSample* sample, const BYTE* data, LONG length) {
  ComPtr<IPacketBuffer> packet;
  if (!data || length < 0 || FAILED(sample->QueryInterface(IID_IPacketBuffer, packet.put_void()))) return nullptr;
  AVBufferRef* buffer = packet->PacketBuffer();
  if (!buffer) return nullptr;
  const BYTE* begin = buffer->data;
  const BYTE* end = begin + buffer->size;
  // The order test comes first because the subtraction is cast to an unsigned size. With 64 bytes
  // of padding, a 1064-byte buffer read from its start passes for a length of 1000 and fails for
  // 1001.
  if (data < begin || data > end ||
      static_cast<size_t>(end - data) < static_cast<size_t>(length) + AV_INPUT_BUFFER_PADDING_SIZE)
    return nullptr;
  return av_buffer_ref(buffer);
}

void PacketSample::Hold(AVPacket* packet) {
  // av_packet_move_ref overwrites its target without releasing it, so an earlier packet would leak
  // here.
  av_packet_unref(packet_);
  av_packet_move_ref(packet_, packet);
  SetActualDataLength(packet_->size);
}

HRESULT PacketSample::GetPointer(BYTE** buffer) {
  if (!buffer) return E_POINTER;
  *buffer = packet_->data;
  return S_OK;
}

namespace {

class PacketPool final : public SamplePool {
 protected:
  std::vector<std::unique_ptr<PoolSample>> CreateSamples(const ALLOCATOR_PROPERTIES& request,
                                                         ALLOCATOR_PROPERTIES&) override {
    std::vector<std::unique_ptr<PoolSample>> samples;
    samples.reserve(static_cast<size_t>(request.cBuffers));
    for (LONG i = 0; i < request.cBuffers; ++i) {
      AVPacket* packet = av_packet_alloc();
      if (!packet) return {};
      samples.push_back(std::make_unique<PacketSample>(this, packet));
    }
    return samples;
  }
};

}  // namespace

IMemAllocator* CreatePacketPool() {
  return new (std::nothrow) PacketPool();
}
