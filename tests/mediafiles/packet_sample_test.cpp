// A demuxed packet goes on downstream as it came from libavformat: the
// samples of a file's video pin carry the packet's own buffer, which the
// next filter (the colour space converter, the decoder, the MJPEG
// decompressor) reads, or hands on to libavcodec, without a copy.
#include "media_fixtures.h"

#include "codecs/decode_ahead.h"
#include "filters/packet_samples.h"

#include <platform/com_ptr.h>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <atomic>
#include <mutex>
#include <set>

namespace {

constexpr CLSID kPacketProbe = {0x7E57F117, 0x0003, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x03}};

// Passes every sample on, counting those whose bytes lie in a packet's
// buffer with libavcodec's padding after them, and the others.
class PacketProbe : public InPlaceTransformFilter {
 public:
  PacketProbe() : InPlaceTransformFilter(kPacketProbe) {}
  HRESULT CheckInputType(const AM_MEDIA_TYPE&) override { return S_OK; }
  std::atomic<int> shared{0};
  std::atomic<int> copied{0};

 protected:
  HRESULT TransformInPlace(IMediaSample* sample) override {
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    AVBufferRef* buffer = ReferencePacketBytes(sample, data, sample->GetActualDataLength());
    ++(buffer ? shared : copied);
    av_buffer_unref(&buffer);
    return S_OK;
  }
};

struct ProbeCase {
  const char* name;
  const char* file;
  ClipRecipe recipe;
};

const ProbeCase kProbeCases[] = {
    {"RawI420Mkv", "i420.mkv", {.container = "matroska", .codec = "rawvideo", .width = 334, .height = 98, .frames = 20,
                                .pixels = "yuv420p"}},
    {"H264BFramesMp4", "h264.mp4", {.container = "mp4", .codec = "libx264", .frames = 30, .bFrames = 3}},
    {"MjpegMkv", "mjpeg.mkv", {.container = "matroska", .codec = "mjpeg", .frames = 20}},
};

class DemuxedPackets : public testing::TestWithParam<ProbeCase> {};

// file's source -> probe -> (decoder) -> Video Breakout -> end watch -> null
// renderer: every frame arrives, and every sample the probe saw was a packet.
TEST_P(DemuxedPackets, ReachTheNextFilterInTheirOwnBuffer) {
  TempDir dir;
  const std::string path = dir.File(GetParam().file);
  WriteMediaFile(path, GetParam().recipe);
  TestGraph graph;
  const std::u16string name = Wide(path);
  IBaseFilter* source = nullptr;
  ASSERT_EQ(graph.graph->AddSourceFilter(name.c_str(), name.c_str(), &source), S_OK);
  source->Release();  // the graph holds it
  auto* probe = new PacketProbe();
  graph.Add(probe, u"Packet Probe");
  IBaseFilter* breakout = graph.Add(CreateFilter(CLSID_VideoBreakout), u"Video Breakout");
  EndWatch* watch = CreateEndWatch();
  graph.Add(AsFilter(watch), u"End Watch");
  IBaseFilter* renderer = graph.Add(CreateFilter(CLSID_NullRenderer), u"Empty Sink");
  ASSERT_EQ(graph.Connect(source, probe), S_OK);
  ASSERT_EQ(graph.Connect(probe, breakout), S_OK);
  ASSERT_EQ(graph.Connect(breakout, AsFilter(watch)), S_OK);
  ASSERT_EQ(graph.Connect(AsFilter(watch), renderer), S_OK);
  ComPtr<IVideoBreakout> bound;
  ASSERT_EQ(breakout->QueryInterface(IID_IVideoBreakout, bound.put_void()), S_OK);
  bound->SetBreakoutFunction(&FrameRecorder::Callback, 3, 0);
  FrameRecorder::Get().Clear();

  ASSERT_EQ(graph.seeking->SetRate(1000.0), S_OK);
  ASSERT_TRUE(SUCCEEDED(graph.control->Run()));
  ASSERT_TRUE(WaitForEnd(watch, 30));
  graph.control->Stop();
  const int frames = GetParam().recipe.frames;
  EXPECT_EQ(FrameRecorder::Get().Count(), static_cast<size_t>(frames));
  EXPECT_EQ(probe->shared.load(), frames);
  EXPECT_EQ(probe->copied.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Files, DemuxedPackets, testing::ValuesIn(kProbeCases),
                         [](const testing::TestParamInfo<ProbeCase>& info) { return info.param.name; });

// Only bytes that lie whole, padding and all, in a packet's buffer are
// shared; any other sample's are not.
TEST(ReferencePacketBytes, SharesOnlyBytesWithTheirPaddingInAPacketsBuffer) {
  IMemAllocator* packets = CreatePacketPool();
  ALLOCATOR_PROPERTIES wanted = {1, 1, 1, 0}, actual = {};
  ASSERT_EQ(packets->SetProperties(&wanted, &actual), S_OK);
  ASSERT_EQ(packets->Commit(), S_OK);
  IMediaSample* sample = nullptr;
  ASSERT_EQ(packets->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  AVPacket* packet = av_packet_alloc();
  ASSERT_EQ(av_new_packet(packet, 100), 0);
  const uint8_t* bytes = packet->data;
  static_cast<PacketSample*>(sample)->Hold(packet);
  EXPECT_EQ(packet->data, nullptr) << "the sample took the packet over";
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  EXPECT_EQ(data, bytes);
  EXPECT_EQ(sample->GetActualDataLength(), 100);

  struct Case {
    const char* what;
    LONG offset, length;
    bool shared;
  };
  const Case cases[] = {
      {"the whole packet", 0, 100, true},
      {"a part at an offset", 10, 90, true},
      {"past the padding", 10, 91, false},
      {"before the buffer", -1, 10, false},
  };
  for (const Case& c : cases) {
    AVBufferRef* reference = ReferencePacketBytes(sample, data + c.offset, c.length);
    EXPECT_EQ(reference != nullptr, c.shared) << c.what;
    if (reference) {
      EXPECT_EQ(av_buffer_get_ref_count(reference), 2) << c.what;
    }
    av_buffer_unref(&reference);
  }
  sample->Release();
  av_packet_free(&packet);

  IMemAllocator* blocks = CreateMemoryPool();
  ASSERT_EQ(blocks->SetProperties(&wanted, &actual), S_OK);
  ASSERT_EQ(blocks->Commit(), S_OK);
  ASSERT_EQ(blocks->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  sample->GetPointer(&data);
  EXPECT_EQ(ReferencePacketBytes(sample, data, 1), nullptr) << "a pool block is no packet";
  sample->Release();
  EXPECT_EQ(blocks->Release(), 0u);
  EXPECT_EQ(packets->Release(), 0u);
}

// A packet queued for decoding ahead is decoded where it lies; its slot
// keeps the packet's buffer until the frame is taken (a refused frame's
// bytes then come back to the caller) or dropped.
TEST(DecodeAheadOfPackets, DecodesTheBytesInPlaceAndLetsTheBufferGo) {
  std::mutex lock;
  std::set<const BYTE*> decodedAt;
  DecodeAhead ahead(2, 4, [&](int, const BYTE* data, size_t, BYTE* picture) {
    std::lock_guard guard(lock);
    decodedAt.insert(data);
    picture[0] = data[0];
    return data[0] != 0xFF;  // a frame the workers refuse
  });
  ASSERT_EQ(ahead.Workers(), 2);
  AVBufferRef* packets[2] = {av_buffer_allocz(64), av_buffer_allocz(64)};
  packets[1]->data[8] = 0xFF;
  for (int i = 0; i < 2; ++i) {
    ASSERT_NE(ahead.Reserve(i), nullptr);
    ahead.QueueShared(packets[i]->data + 8, 16, av_buffer_ref(packets[i]));
  }
  std::vector<BYTE> picture, refused;
  EXPECT_TRUE(ahead.TakeOldest(&picture, &refused));
  EXPECT_EQ(av_buffer_get_ref_count(packets[0]), 1) << "taken: the slot let go of the buffer";
  EXPECT_FALSE(ahead.TakeOldest(&picture, &refused));
  EXPECT_EQ(refused, std::vector<BYTE>(packets[1]->data + 8, packets[1]->data + 24));
  EXPECT_EQ(av_buffer_get_ref_count(packets[1]), 1);
  {
    std::lock_guard guard(lock);
    EXPECT_EQ(decodedAt, (std::set<const BYTE*>{packets[0]->data + 8, packets[1]->data + 8}));
  }

  ASSERT_NE(ahead.Reserve(2), nullptr);
  ahead.QueueShared(packets[0]->data, 8, av_buffer_ref(packets[0]));
  ahead.Drop();
  EXPECT_EQ(av_buffer_get_ref_count(packets[0]), 1) << "dropped: the slot let go of the buffer";
  for (AVBufferRef*& packet : packets) av_buffer_unref(&packet);
}

}  // namespace
