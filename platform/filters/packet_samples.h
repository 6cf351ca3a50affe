// Samples that carry a demuxed packet itself rather than a copy of its
// bytes, and the pool of them that a demuxer's pin brings. A packet's bytes
// lie in a reference-counted buffer of libavcodec's with
// AV_INPUT_BUFFER_PADDING_SIZE zero bytes after them, so a consumer that
// hands them to libavcodec, or keeps them for a while, takes a reference on
// that buffer where it would otherwise copy them.
#pragma once

#include <platform/dshow_base.h>

extern "C" {
#include <libavcodec/packet.h>
}

inline constexpr IID IID_IPacketBuffer = {0x885EFA88, 0xDF70, 0x49E4, {0x8D, 0x30, 0x95, 0x78, 0x3C, 0xA7, 0x1B, 0xDA}};

// What a packet's sample answers besides IMediaSample.
struct IPacketBuffer : IUnknown {
  static constexpr IID iid = IID_IPacketBuffer;
  using Parent = IUnknown;
  // The buffer that holds the sample's bytes, the sample's own reference:
  // av_buffer_ref it to keep it past the sample.
  virtual AVBufferRef* PacketBuffer() = 0;

 protected:
  ~IPacketBuffer() = default;
};

// A new reference on the buffer that holds `length` bytes at `data` of
// `sample` followed by libavcodec's padding; null when the sample is not a
// packet's or those bytes are not all in its buffer.
AVBufferRef* ReferencePacketBytes(IMediaSample* sample, const BYTE* data, LONG length);

// A sample of the packet pool: empty as the pool hands it out, then holding
// the packet that the source gives it until it goes back.
class PacketSample final : public PoolSample, public IPacketBuffer {
 public:
  explicit PacketSample(SamplePool* pool, AVPacket* packet) : PoolSample(pool), packet_(packet) {}
  ~PacketSample() override { av_packet_free(&packet_); }

  // Takes over the packet's data and its reference, leaving `packet` blank;
  // the data length becomes the packet's size.
  void Hold(AVPacket* packet);

  HRESULT QueryInterface(REFIID riid, void** ppv) override { return PoolSample::QueryInterface(riid, ppv); }
  ULONG AddRef() override { return PoolSample::AddRef(); }
  ULONG Release() override { return PoolSample::Release(); }
  HRESULT GetPointer(BYTE** buffer) override;
  LONG GetSize() override { return packet_->size; }
  AVBufferRef* PacketBuffer() override { return packet_->buf; }
  void Recycle() override { av_packet_unref(packet_); }

 protected:
  void* QuerySampleInterface(REFIID riid) override {
    return riid == IID_IPacketBuffer ? static_cast<IPacketBuffer*>(this) : nullptr;
  }

 private:
  AVPacket* packet_;
};

// A pool of `cBuffers` packet samples; the other properties say nothing, as
// each sample is as large as the packet it holds.
IMemAllocator* CreatePacketPool();
