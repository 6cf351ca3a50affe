// A delivery whose image block is offered: the stream's buffer keeps the
// block, so the host takes the frame where the graph's conversion wrote it,
// and the record goes back with one of the buffer's blocks.
#include "core/frame_delivery.h"
#include "core/library_state.h"
#include "core/stream_frame_buffer.h"

#include <tobrix/video_breakout.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace {

constexpr DWORD kBytes = 96;
constexpr int kStream = 9;

class FrameBlocks : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeCriticalSection(&g_csStreams);
    StreamData& stream = g_streams[kStream];
    stream.inUse = 1;
    stream.live = 1;  // a device: every frame goes in, newest first out
    stream.frameCounter = 1;
    InstallFrameBuffer(stream, std::make_unique<FrameBuffer>(0, 1));
    format_.bmiHeader.biSizeImage = kBytes;
  }
  void TearDown() override {
    RetireFrameBuffer(g_streams[kStream]);
    g_streams[kStream].inUse = 0;
    DeleteCriticalSection(&g_csStreams);
    for (uint8_t* block : owned_) std::free(block);
  }
  // Delivers a frame filled with `fill` in a block of std::malloc's, offered
  // or not; the block the record comes back with is the test's to free.
  // Whether it came back with another block than its own.
  bool Deliver(uint8_t fill, bool offered) {
    auto* block = static_cast<uint8_t*>(std::malloc(kBytes));
    std::memset(block, fill, kBytes);
    FrameData record = {};
    record.pImage = block;
    record.pFormat = &format_;
    record.iSource = kStream;
    record.frameNumber = offered ? kBreakoutFrameBlockOffered : -1;
    DeliverFrame(&record);
    owned_.insert(record.pImage);
    return record.pImage != block;
  }
  static bool Filled(const uint8_t* image, uint8_t fill) {
    for (DWORD i = 0; i < kBytes; ++i)
      if (image[i] != fill) return false;
    return true;
  }

  VIDEOINFOHEADER format_ = {};
  std::set<uint8_t*> owned_;  // blocks the test holds
};

}  // namespace

TEST_F(FrameBlocks, AnOfferedBlockIsTakenAsItIsAndAnotherGivenBack) {
  uint8_t* offered = nullptr;
  for (uint8_t fill = 1; fill <= 5; ++fill) {
    auto* block = static_cast<uint8_t*>(std::malloc(kBytes));
    std::memset(block, fill, kBytes);
    FrameData record = {};
    record.pImage = offered = block;
    record.pFormat = &format_;
    record.iSource = kStream;
    record.frameNumber = kBreakoutFrameBlockOffered;
    DeliverFrame(&record);
    EXPECT_EQ(record.frameNumber, fill) << "numbered as any frame";
    ASSERT_NE(record.pImage, block) << "frame " << int{fill} << " was copied, not kept";
    ASSERT_NE(record.pImage, nullptr);
    owned_.insert(record.pImage);
    const FrameData* taken = GetImage(kStream, 0);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->pImage, offered) << "the host reads the block the frame came in";
    EXPECT_TRUE(Filled(taken->pImage, fill));
    EXPECT_EQ(taken->frameNumber, fill);
  }
  // The blocks given back are the buffer's own, free of any frame the host
  // may still read: never the one it holds.
  EXPECT_EQ(owned_.count(offered), 0u);
}

// A frame not offered is copied in, its block left to the deliverer, and
// the buffer's blocks, kept or its own, go round between the two kinds.
TEST_F(FrameBlocks, OfferedAndCopiedFramesMixWithoutLosingABlock) {
  for (int round = 0; round < 6; ++round) {
    const auto fill = static_cast<uint8_t>(10 + round);
    const bool offered = round % 2 == 0;
    EXPECT_EQ(Deliver(fill, offered), offered) << "round " << round;
    const FrameData* taken = GetImage(kStream, 0);
    ASSERT_NE(taken, nullptr);
    EXPECT_TRUE(Filled(taken->pImage, fill)) << "round " << round;
    EXPECT_EQ(owned_.count(taken->pImage), 0u) << "the host reads a block the deliverer holds, round " << round;
  }
}

// A frame that is copied is in the buffer before its delivery waits for the
// host to take the frame before it, and so before the delivery takes the
// lock that every stream's delivery shares.
TEST_F(FrameBlocks, ACopiedFrameIsInTheBufferBeforeItsDeliveryWaits) {
  constexpr int kFile = kStream + 1;
  StreamData& stream = g_streams[kFile];
  stream.inUse = 1;
  stream.live = 0;
  stream.frameCounter = 0;
  stream.duration = 10;
  InstallFrameBuffer(stream, std::make_unique<FrameBuffer>(0, 0));
  std::vector<uint8_t> first(kBytes, 1), second(kBytes, 2);
  const auto deliver = [&](std::vector<uint8_t>& image) {
    FrameData record = {};
    record.pImage = image.data();
    record.pFormat = &format_;
    record.iSource = kFile;
    record.frameNumber = -1;
    DeliverFrame(&record);
  };
  deliver(first);
  std::thread producer([&] { deliver(second); });
  {
    FrameBufferUse buffer(stream);
    buffer->AwaitWaiters(1);  // the second delivery waits for room
    const uint8_t* written = buffer->slots[buffer->Roles().writeIndex].pImage;
    EXPECT_TRUE(written && Filled(written, 2)) << "the frame was not copied yet";
  }
  const FrameData* taken = GetImage(kFile, 0);
  ASSERT_NE(taken, nullptr);
  EXPECT_TRUE(Filled(taken->pImage, 1));
  producer.join();
  taken = GetImage(kFile, 0);
  ASSERT_NE(taken, nullptr);
  EXPECT_TRUE(Filled(taken->pImage, 2));
  RetireFrameBuffer(stream);
  stream.inUse = 0;
}
