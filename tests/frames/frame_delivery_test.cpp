#include "core/frame_delivery.h"
#include "core/library_state.h"
#include "core/stream_frame_buffer.h"
#include "support/dbg_capture.h"
#include "support/watched_thread.h"
#include "test_frame.h"

#include <tobrix/video_breakout.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

class FrameDelivery : public ::testing::Test {
 protected:
  void SetUp() override { InitializeCriticalSection(&g_csStreams); }
  void TearDown() override {
    for (StreamData& stream : g_streams) RetireFrameBuffer(stream);
    DeleteCriticalSection(&g_csStreams);
  }
  // A stream as the set-up calls leave it: a device counts from 1, a file
  // from 0 up to its duration.
  StreamData& PlayingStream(int iSource, bool live, int64_t counter, int64_t duration) {
    StreamData& stream = g_streams[iSource];
    stream.inUse = 1;
    stream.live = live;
    stream.awaitingSegment = false;
    stream.frameCounter = counter;
    stream.duration = duration;
    InstallFrameBuffer(stream, std::make_unique<FrameBuffer>(0, live));
    capture_.Clear();
    return stream;
  }
  DbgCapture capture_;
};

}  // namespace

TEST_F(FrameDelivery, IndexesOutsideTheTableAreRefusedSilently) {
  for (int iSource : {-1, 32}) {
    EXPECT_EQ(GetImage(iSource, 0), nullptr);
    EXPECT_EQ(GetImage(iSource, 1), nullptr);
    EXPECT_EQ(GetFrame(iSource), -1);
    TestFrame frame(-1, 64, iSource);
    DeliverFrame(frame.Record());
    EXPECT_EQ(frame.Record()->frameNumber, -1);
  }
  DeliverFrame(nullptr);
  EXPECT_EQ(capture_.Text(), "");
}

TEST_F(FrameDelivery, StreamWithoutBufferCountsButKeepsNothing) {
  g_streams[4].inUse = 1;
  g_streams[4].frameCounter = 0;  // whatever an earlier test left
  EXPECT_EQ(GetImage(4, 0), nullptr);
  EXPECT_EQ(capture_.Text(), "warning - no frame buffer for stream 4\n");
  TestFrame frame(-1, 64, 4);
  DeliverFrame(frame.Record());
  EXPECT_EQ(GetFrame(4), 1);
  EXPECT_EQ(g_streams[4].lastTimeStamp, frame.Record()->timeStamp);
}

TEST_F(FrameDelivery, NumberingOfDeviceAndFileStreams) {
  // Each row: the stream as set up, the frameNumber the filter gives for a
  // run of frames, and what follows.
  struct Case {
    const char* what;
    bool live;
    int64_t counter, duration;
    int64_t given;               // frameNumber in the filter's record
    int frames;                  // delivered in a row
    int64_t lastNumber;          // number the last one is kept with
    int64_t counterAfter;        // GetFrame afterwards
    const char* log;
  };
  const Case cases[] = {
      {"device, first frame", true, 1, 0, -1, 1, 1, 2, ""},
      {"device, third frame", true, 1, 0, -1, 3, 3, 4, ""},
      {"file, first frame", false, 0, 100, -1, 1, 0, 1, ""},
      {"file, 100th frame", false, 0, 100, -1, 100, 99, 100, ""},
      {"file, past its duration", false, 100, 100, -1, 1, 100, 101, "we got a frame 100????\n"},
      {"file, twice past its duration", false, 100, 100, -1, 2, 100, 101,
       "we got a frame 100????\nwe got a frame 101????\n"},
      {"file, duration -1", false, 0, -1, -1, 3, 0, 1, ""},
      {"file, duration 0", false, 0, 0, -1, 2, 0, 1, ""},
      {"filter numbers it", true, 5, 0, 7, 1, 7, 6, "warning: frame mismatch -- streamData: 5   pfd: 7\n"},
      {"filter agrees", true, 5, 0, 5, 1, 5, 6, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    capture_.Clear();
    StreamData& stream = PlayingStream(2, c.live, c.counter, c.duration);
    FrameData* kept = nullptr;
    for (int i = 0; i < c.frames; ++i) {
      TestFrame frame(c.given, 64, 2);
      DeliverFrame(frame.Record());
      if (c.given < 0) {
        EXPECT_GE(frame.Record()->frameNumber, 0) << "the filter's record carries the number";
      }
      kept = GetImage(2, 0);
      ASSERT_NE(kept, nullptr);
      EXPECT_EQ(kept->frameNumber, frame.Record()->frameNumber);
    }
    EXPECT_EQ(kept->frameNumber, c.lastNumber);
    EXPECT_EQ(GetFrame(2), c.counterAfter);
    EXPECT_EQ(capture_.Text(), c.log);
    RetireFrameBuffer(stream);
  }
}

TEST_F(FrameDelivery, GetImageHandsOutTheBufferedCopy) {
  PlayingStream(7, true, 1, 0);
  TestFrame frame(-1, 640 * 3 * 4, 7);
  DeliverFrame(frame.Record());
  FrameData* out = GetImage(7, 0);
  EXPECT_TRUE(frame.IsCarriedBy(out));
  EXPECT_NE(out->pImage, frame.Record()->pImage) << "the pixels are the buffer's own copy";
  EXPECT_EQ(GetImage(7, 0), nullptr) << "nothing new: null at once";
  EXPECT_EQ(capture_.Text(), "");
}

TEST_F(FrameDelivery, WaitingGetImageReturnsWhenAFrameArrives) {
  PlayingStream(3, false, 0, 100);
  std::atomic<FrameData*> taken{nullptr};
  std::thread consumer([&] { taken = GetImage(3, 1); });
  g_streams[3].pFrameBuffer.load()->AwaitWaiters(1);
  TestFrame frame(-1, 4096, 3);
  DeliverFrame(frame.Record());
  consumer.join();
  EXPECT_TRUE(frame.IsCarriedBy(taken.load()));
  EXPECT_EQ(taken.load()->frameNumber, 0);
}

TEST_F(FrameDelivery, HeldFileStreamDoesNotHoldUpOtherStreams) {
  PlayingStream(0, false, 0, 100);
  PlayingStream(1, true, 1, 0);
  TestFrame file0(-1, 64, 0), file1(-1, 64, 0), device(-1, 64, 1);
  DeliverFrame(file0.Record());
  std::thread fileThread([&] { DeliverFrame(file1.Record()); });
  g_streams[0].pFrameBuffer.load()->AwaitWaiters(1);
  // The device frame arrives while the file stream's producer is held, and
  // a host waiting for it is served.
  std::thread deviceThread([&] { DeliverFrame(device.Record()); });
  FrameData* deviceFrame = GetImage(1, 1);
  ASSERT_NE(deviceFrame, nullptr);
  EXPECT_EQ(deviceFrame->frameNumber, 1);
  deviceThread.join();
  EXPECT_EQ(GetFrame(0), 1) << "the held frame is numbered once it is published";
  EXPECT_EQ(GetImage(0, 0)->frameNumber, 0);
  fileThread.join();
  EXPECT_EQ(GetImage(0, 0)->frameNumber, 1);
  EXPECT_EQ(GetFrame(0), 2);
  EXPECT_EQ(GetFrame(1), 2);
}

TEST_F(FrameDelivery, CounterReadsWhileFramesAreDelivered) {
  PlayingStream(9, true, 1, 0);
  constexpr int kFrames = 200;
  std::thread producer([] {
    for (int i = 0; i < kFrames; ++i) {
      TestFrame frame(-1, 256, 9);
      DeliverFrame(frame.Record());
    }
  });
  // A frame can be taken between its publication and the counter's advance,
  // so the counter is never behind the frame taken, though it may equal it.
  int64_t last = 1;
  int64_t lastTaken = 0;
  while (last < kFrames + 1) {
    FrameData* out = GetImage(9, 0);
    const int64_t counter = GetFrame(9);
    ASSERT_GE(counter, last);
    last = counter;
    if (out) {
      ASSERT_LE(out->frameNumber, counter);
      ASSERT_GT(out->frameNumber, lastTaken);
      lastTaken = out->frameNumber;
    }
  }
  producer.join();
  EXPECT_EQ(GetFrame(9), kFrames + 1);
}

TEST_F(FrameDelivery, RetirementEndsWaitsInsideWithoutTheStreamsLock) {
  // A file stream's producer waits inside its buffer holding g_csStreams; a
  // device stream's consumer waits for a frame. Retiring either needs
  // neither the lock nor the other side.
  PlayingStream(5, false, 0, 100);
  PlayingStream(6, true, 1, 0);
  TestFrame first(-1, 64, 5), second(-1, 64, 5);
  DeliverFrame(first.Record());
  std::thread producer([&] { DeliverFrame(second.Record()); });
  std::atomic<FrameData*> taken{reinterpret_cast<FrameData*>(1)};
  std::thread consumer([&] { taken = GetImage(6, 1); });
  g_streams[5].pFrameBuffer.load()->AwaitWaiters(1);
  g_streams[6].pFrameBuffer.load()->AwaitWaiters(1);

  RetireFrameBuffer(g_streams[6]);
  consumer.join();
  EXPECT_EQ(taken.load(), nullptr);
  RetireFrameBuffer(g_streams[5]);
  producer.join();
  // The stream is stopping: the held frame never reached the host, and a
  // play after the stop delivers it with this number.
  EXPECT_EQ(GetFrame(5), 1) << "the held frame is not counted";
  EXPECT_EQ(second.Record()->frameNumber, kBreakoutFrameRefused);
  for (int iSource : {5, 6}) {
    EXPECT_EQ(g_streams[iSource].pFrameBuffer.load(), nullptr);
    EXPECT_EQ(g_streams[iSource].frameBufferUsers.load(), 0);
  }
  capture_.Clear();
  EXPECT_EQ(GetImage(5, 1), nullptr) << "no buffer: no wait";
  EXPECT_EQ(capture_.Text(), "warning - no frame buffer for stream 5\n");
}

// A reposition resets the buffers, which ends a held producer's wait, and
// moves the counters while the graph seeks: the held frame, from before the
// seek, is neither kept nor counted, even when the seek has begun before it
// leaves. A frame arriving during the seek is handed back to the filter to
// be handed again, untouched, and takes the new number once the seek is done.
TEST_F(FrameDelivery, FramesAroundARepositionTakeTheNewNumbers) {
  StreamData& stream = PlayingStream(10, false, 0, 100);
  TestFrame first(-1, 64, 10), held(-1, 64, 10), during(-1, 64, 10);
  DeliverFrame(first.Record());
  std::atomic<bool> heldLeft{false};
  std::thread producer([&] {
    DeliverFrame(held.Record());
    heldLeft = true;
  });
  stream.pFrameBuffer.load()->AwaitWaiters(1);
  EnterCriticalSection(&g_csStreams);
  BeginRepositioning();
  LeaveCriticalSection(&g_csStreams);
  FrameBufferUse(stream)->Reset();
  producer.join();
  EXPECT_EQ(held.Record()->frameNumber, kBreakoutFrameRefused) << "the held frame is from before the seek";
  DeliverFrame(during.Record());
  EXPECT_EQ(during.Record()->frameNumber, kBreakoutFrameRetry);
  EXPECT_EQ(GetFrame(10), 1) << "nothing counted during the seek";
  EXPECT_EQ(GetImage(10, 0), nullptr) << "nothing kept during the seek";
  EnterCriticalSection(&g_csStreams);
  FrameCounter(stream).store(50);
  EndRepositioning();
  LeaveCriticalSection(&g_csStreams);
  during.Record()->frameNumber = -1;  // handed again, as the filter does
  DeliverFrame(during.Record());
  FrameData* out = GetImage(10, 0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->frameNumber, 50);
  EXPECT_EQ(GetFrame(10), 51);
}

// A seek's flush reaches the filter only before or after it calls back, so a
// frame whose call is under way when a reposition begins may be from before
// the seek. Such a call that reaches the streams' lock only once the
// reposition is over must not number its frame as the first after the seek:
// one that began before the reposition drops it, one that began during it
// sends it back to the filter, which drops it when it sees the flush.
TEST_F(FrameDelivery, AFrameOnItsWayThroughARepositionIsNotNumberedAfterIt) {
  StreamData& stream = PlayingStream(11, false, 0, 100);
  for (const bool beganDuring : {false, true}) {
    SCOPED_TRACE(beganDuring ? "began during the reposition" : "began before the reposition");
    FrameBufferUse(stream)->Reset();
    TestFrame frame(-1, 64, 11);
    EnterCriticalSection(&g_csStreams);
    if (beganDuring) BeginRepositioning();
    WatchedThread producer([&] { DeliverFrame(frame.Record()); });
    ASSERT_TRUE(producer.AwaitBlocked()) << "the producer did not come to the streams' lock";
    // The rest of the reposition while the producer waits.
    if (!beganDuring) BeginRepositioning();
    FrameBufferUse(stream)->Reset();
    FrameCounter(stream).store(2);
    EndRepositioning();
    LeaveCriticalSection(&g_csStreams);
    producer.Join();
    EXPECT_EQ(frame.Record()->frameNumber, beganDuring ? kBreakoutFrameRetry : kBreakoutFrameRefused);
    EXPECT_EQ(GetImage(11, 0), nullptr) << "a frame from before the seek was kept";
    EXPECT_EQ(GetFrame(11), 2) << "a frame from before the seek was counted";
  }
}

// The filter looks at its input's flush before it calls back; a streaming
// thread held up between the look and the call may come only after a whole
// reposition. The flush the filter told of first marks what it hands then,
// a frame or the end, as from before the seek, until its new segment.
TEST_F(FrameDelivery, WhatComesBetweenAFlushAndItsNewSegmentIsFromBeforeTheFlush) {
  StreamData& stream = PlayingStream(12, false, 0, 100);
  const auto tell = [](int64_t event) {
    FrameData record = {};
    record.iSource = 12;
    record.frameNumber = event;
    DeliverFrame(&record);
  };
  tell(kBreakoutFlushBegun);
  EnterCriticalSection(&g_csStreams);
  BeginRepositioning();
  FrameBufferUse(stream)->Reset();
  FrameCounter(stream).store(2);
  EndRepositioning();
  LeaveCriticalSection(&g_csStreams);
  TestFrame stale(-1, 64, 12);
  DeliverFrame(stale.Record());
  EXPECT_EQ(stale.Record()->frameNumber, kBreakoutFrameRefused);
  FrameData end = {};
  end.iSource = 12;
  end.frameNumber = kBreakoutEndOfStream;
  DeliverFrame(&end);
  EXPECT_EQ(end.frameNumber, kBreakoutFrameRefused);
  EXPECT_EQ(stream.end.load().state, 0) << "an end from before the seek ended the stream";
  EXPECT_EQ(GetImage(12, 0), nullptr) << "a frame from before the seek was kept";
  EXPECT_EQ(GetFrame(12), 2) << "a frame from before the seek was counted";

  tell(kBreakoutNewSegment);
  TestFrame first(-1, 64, 12);
  DeliverFrame(first.Record());
  EXPECT_EQ(first.Record()->frameNumber, 2);
  FrameData* taken = GetImage(12, 0);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->frameNumber, 2);
}

TEST_F(FrameDelivery, RetirementWaitsForAUseThatHasNotEnteredTheBuffer) {
  // The narrowest window: a user has loaded the pointer but is not inside
  // the buffer yet, so the buffer's own count of calls cannot protect it.
  StreamData& stream = PlayingStream(8, true, 1, 0);
  TestFrame frame(-1, 64, 8);
  DeliverFrame(frame.Record());
  std::atomic<bool> retired{false};
  std::unique_ptr<WatchedThread> retirer;
  {
    FrameBufferUse use(stream);
    ASSERT_TRUE(use);
    retirer = std::make_unique<WatchedThread>([&] {
      RetireFrameBuffer(stream);
      retired = true;
    });
    // The retirement takes no lock that anyone holds here: the one wait it
    // can come to is the wait for the use to leave.
    ASSERT_TRUE(retirer->AwaitBlocked()) << "the buffer went while a use still held it";
    EXPECT_FALSE(retired.load());
    EXPECT_EQ(stream.pFrameBuffer.load(), nullptr) << "out of reach of new uses";
    EXPECT_EQ(use->GetFrame(0), nullptr) << "a buffer on its way out hands out nothing";
  }
  retirer->Join();
  EXPECT_TRUE(retired.load());
}

TEST_F(FrameDelivery, RetirementRacesWithDeliveryAndRetrieval) {
  // Each round a producer and a consumer work the buffer hard while it is
  // retired under them; the sanitizer builds see any access to a retired
  // buffer. Rounds alternate holding and skipping buffers, waiting and
  // non-waiting retrieval.
  constexpr int kRounds = 40;
  constexpr int kStream = 1;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const bool live = round % 2 == 0;
    const int wait = (round / 2) % 2;
    PlayingStream(kStream, live, live ? 1 : 0, live ? 0 : INT64_MAX);
    std::atomic<bool> retired{false}, stop{false};
    std::atomic<int> taken{0}, takenAfterRetirement{0};
    // Calls each side began once the retirement was over.
    std::atomic<int> deliveredAfter{0}, askedAfter{0};
    const auto count = [](std::atomic<int>& counter) {
      ++counter;
      counter.notify_all();
    };
    const auto awaitCount = [](std::atomic<int>& counter, int wanted) {
      for (int seen = counter; seen < wanted; seen = counter) counter.wait(seen);
    };
    std::thread producer([&] {
      TestFrame frame(-1, 1024, kStream);
      while (!stop) {
        const bool after = retired;
        frame.Record()->frameNumber = -1;
        DeliverFrame(frame.Record());
        if (after) count(deliveredAfter);
      }
    });
    std::thread consumer([&] {
      while (!stop) {
        const bool after = retired;
        if (GetImage(kStream, wait)) {
          count(taken);
          if (after) ++takenAfterRetirement;
        }
        if (after) count(askedAfter);
      }
    });
    awaitCount(taken, 3);
    RetireFrameBuffer(g_streams[kStream]);
    retired = true;
    awaitCount(deliveredAfter, 3);
    awaitCount(askedAfter, 3);
    stop = true;
    producer.join();
    consumer.join();
    EXPECT_EQ(takenAfterRetirement.load(), 0);
    EXPECT_EQ(g_streams[kStream].frameBufferUsers.load(), 0);
    capture_.Clear();
  }
}
