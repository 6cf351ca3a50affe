// A test pattern through the Video Breakout filter into the null renderer:
// delivery, pacing, seeking and stopping while frames flow.
#include "graph_fixture.h"
#include "support/recording_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <random>
#include <thread>

namespace {

constexpr REFERENCE_TIME kFrame = 400000;  // 25 frames a second

// The run ends on its own: once the graph reports completion every frame
// has passed the breakout, and none comes after.
void WaitForTheEnd(TestGraph& graph) {
  IMediaEventEx* events = nullptr;
  ASSERT_EQ(graph.graph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&events)), S_OK);
  long code = 0;
  EXPECT_EQ(events->WaitForCompletion(60000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  events->Release();
}

// Frame n waits in the renderer until the clock reads the run's start plus
// n frame times divided by the rate, and the source, on the same thread,
// makes no frame meanwhile: each step of the clock lets exactly one more
// frame through.
void ExpectPacedOnTheClock(TestClock& clock, double rate) {
  FrameRecorder& recorder = FrameRecorder::Get();
  for (int n = 1; n <= 8; ++n) {
    const auto due = kTestClockStart + static_cast<REFERENCE_TIME>(static_cast<double>(n * kFrame) / rate);
    ASSERT_EQ(clock.WaitForPendingWait(), due) << "frame " << n;
    EXPECT_EQ(recorder.Count(), static_cast<size_t>(n) + 1) << "frames 0 to " << n << " passed the breakout";
    clock.Set(due - 1);
    EXPECT_EQ(clock.WaitForPendingWait(), due) << "a clock short of frame " << n << "'s time holds it";
    clock.Set(due);
  }
}

}  // namespace

TEST(StreamingTest, HighRateDeliversEveryFrameInOrderWithItsIndexAndTime) {
  BreakoutChain chain(MEDIASUBTYPE_RGB24, 320, 240, kFrame, 300);
  FrameRecorder& recorder = FrameRecorder::Get();
  ASSERT_EQ(chain.seeking->SetRate(1000.0), S_OK);
  ASSERT_EQ(chain.control->Run(), S_OK);
  WaitForTheEnd(chain);
  ASSERT_EQ(chain.control->Stop(), S_OK);

  const std::vector<SeenFrame> frames = recorder.Frames();
  ASSERT_EQ(frames.size(), 300u) << "the source ends after its last frame";
  for (size_t i = 0; i < frames.size(); ++i) {
    const SeenFrame& f = frames[i];
    ASSERT_EQ(f.index, static_cast<LONGLONG>(i));
    EXPECT_EQ(f.timeStamp, static_cast<LONGLONG>(i) * kFrame);
    EXPECT_EQ(f.frameNumber, kBreakoutFrameBlockOffered) << "the null renderer drops the samples unread";
    EXPECT_EQ(f.iSource, 7);
    EXPECT_EQ(f.userValue, 1234);
    EXPECT_EQ(f.width, 320);
    EXPECT_EQ(f.height, 240);
    EXPECT_EQ(f.sizeImage, 320u * 3 * 240);
  }
  EXPECT_EQ(static_cast<RendererFilter*>(chain.renderer)->Presented(), 300) << "every frame reached the renderer";
}

TEST(StreamingTest, RateOnePacesFramesOnTheGraphClock) {
  BreakoutChain chain(MEDIASUBTYPE_RGB24, 160, 120, kFrame, 0);
  GraphOnTestClock graphClock(chain);
  ASSERT_EQ(chain.control->Run(), S_OK);
  ExpectPacedOnTheClock(*graphClock.clock, 1.0);
  ASSERT_EQ(chain.control->Stop(), S_OK);
}

TEST(StreamingTest, DoubleRatePlaysTwiceAsFast) {
  BreakoutChain chain(MEDIASUBTYPE_RGB24, 160, 120, kFrame, 0);
  // A source that cannot seek refuses the rate: the graph has nothing to change it on.
  EXPECT_EQ(chain.seeking->SetRate(2.0), E_NOTIMPL);

  BreakoutChain seekable(MEDIASUBTYPE_RGB24, 160, 120, kFrame, 10000);
  GraphOnTestClock graphClock(seekable);
  ASSERT_EQ(seekable.seeking->SetRate(2.0), S_OK);
  FrameRecorder::Get().Clear();
  ASSERT_EQ(seekable.control->Run(), S_OK);
  ExpectPacedOnTheClock(*graphClock.clock, 2.0);
  ASSERT_EQ(seekable.control->Stop(), S_OK);
}

TEST(StreamingTest, GraphClockIsChosenOnlyWhileStopped) {
  BreakoutChain chain(MEDIASUBTYPE_RGB24, 160, 120, kFrame, 0);
  GraphOnTestClock graphClock(chain);
  IGraphClock* choice = nullptr;
  ASSERT_EQ(chain.graph->QueryInterface(IID_IGraphClock, reinterpret_cast<void**>(&choice)), S_OK);
  ASSERT_EQ(chain.control->Run(), S_OK);
  EXPECT_EQ(choice->SetGraphClock(nullptr), VFW_E_NOT_STOPPED);
  ASSERT_EQ(chain.control->Stop(), S_OK);
  // The renderer went on with the test clock: frame 1 waits for it.
  FrameRecorder::Get().Clear();
  ASSERT_EQ(chain.control->Run(), S_OK);
  EXPECT_GT(graphClock.clock->WaitForPendingWait(), graphClock.clock->Now());
  ASSERT_EQ(chain.control->Stop(), S_OK);
  EXPECT_EQ(choice->SetGraphClock(nullptr), S_OK);
  choice->Release();
}

TEST(StreamingTest, SeekWhilePausedDeliversTheTargetFrameFirst) {
  BreakoutChain chain(MEDIASUBTYPE_RGB24, 320, 240, kFrame, 200);
  FrameRecorder& recorder = FrameRecorder::Get();
  ASSERT_EQ(chain.control->Run(), S_OK);
  ASSERT_TRUE(recorder.WaitFor(3, 5));
  ASSERT_EQ(chain.control->Pause(), S_OK);
  OAFilterState state = -1;
  // Paused means the renderer holds a frame: nothing is inside the breakout.
  ASSERT_EQ(chain.control->GetState(INFINITE, &state), S_OK);
  EXPECT_EQ(state, State_Paused);

  GUID frames = TIME_FORMAT_FRAME;
  ASSERT_EQ(chain.seeking->SetTimeFormat(&frames), S_OK);
  LONGLONG target = 50;
  LONGLONG stop = 0;
  const size_t before = recorder.Count();
  ASSERT_EQ(chain.seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_NoPositioning),
            S_OK);
  ASSERT_EQ(chain.control->GetState(INFINITE, &state), S_OK);
  LONGLONG position = -1;
  EXPECT_EQ(chain.seeking->GetCurrentPosition(&position), S_OK);
  EXPECT_EQ(position, 50);

  ASSERT_EQ(chain.control->Run(), S_OK);
  ASSERT_TRUE(recorder.WaitFor(before + 5, 5));
  ASSERT_EQ(chain.control->Stop(), S_OK);
  const std::vector<SeenFrame> seen = recorder.Frames();
  // The first frame after the seek may be delivered while still paused (the
  // breakout comes before the renderer that holds it).
  for (size_t i = before; i < before + 5; ++i) EXPECT_EQ(seen[i].index, static_cast<LONGLONG>(50 + i - before));
  EXPECT_EQ(seen[before].timeStamp, 0) << "stream time starts afresh with the new segment";
}

TEST(StreamingTest, SeekWhileRunningRestartsAtTheTarget) {
  BreakoutChain chain(MEDIASUBTYPE_RGB24, 320, 240, kFrame, 1000);
  FrameRecorder& recorder = FrameRecorder::Get();
  ASSERT_EQ(chain.seeking->SetRate(4.0), S_OK);
  ASSERT_EQ(chain.control->Run(), S_OK);
  ASSERT_TRUE(recorder.WaitFor(5, 5));
  GUID frames = TIME_FORMAT_FRAME;
  ASSERT_EQ(chain.seeking->SetTimeFormat(&frames), S_OK);
  LONGLONG target = 500;
  const size_t before = recorder.Count();
  ASSERT_EQ(chain.seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
            S_OK);
  ASSERT_TRUE(recorder.WaitFor(before + 12, 5));
  ASSERT_EQ(chain.control->Stop(), S_OK);
  const std::vector<SeenFrame> seen = recorder.Frames();
  // At most the one frame that was inside the breakout at the seek comes late.
  size_t first = before;
  if (seen[first].index != 500) ++first;
  for (size_t i = first; i < first + 8; ++i) EXPECT_EQ(seen[i].index, static_cast<LONGLONG>(500 + i - first));
}

namespace {

// Notes, in the order handed, each frame's index and each record without an
// image's frame number (the end, a flush, a new segment).
struct SequenceCallback {
  static SequenceCallback& Get() {
    static SequenceCallback instance;
    return instance;
  }
  static void Call(FrameData* frame) {
    SequenceCallback& self = Get();
    std::lock_guard guard(self.mutex);
    const BITMAPINFOHEADER* bih = frame->pFormat ? &frame->pFormat->bmiHeader : nullptr;
    self.handed.push_back(frame->pImage && bih ? ReadTestPatternIndex(frame->pImage, bih->biWidth, bih->biHeight)
                                               : frame->frameNumber);
    self.changed.notify_all();
  }
  // Waits until a frame of index `index` came; false after 10 s.
  bool WaitForFrame(LONGLONG index) {
    std::unique_lock guard(mutex);
    return changed.wait_for(guard, std::chrono::seconds(10),
                            [&] { return std::find(handed.begin(), handed.end(), index) != handed.end(); });
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<LONGLONG> handed;
};

}  // namespace

// The callback learns of a seek's flush as it begins and of the new segment
// before its first frame, so that it can tell a frame from before the seek
// that reaches it late; a stop is a flush as well.
TEST(StreamingTest, TheCallbackLearnsOfEachFlushAndOfTheNewSegmentBeforeItsFrames) {
  BreakoutChain chain(MEDIASUBTYPE_RGB24, 160, 120, kFrame, 1000);
  SequenceCallback& callback = SequenceCallback::Get();
  IVideoBreakout* bound = nullptr;
  chain.breakout->QueryInterface(IID_IVideoBreakout, reinterpret_cast<void**>(&bound));
  bound->SetBreakoutFunction(&SequenceCallback::Call, 0, 0);
  bound->Release();
  ASSERT_EQ(chain.seeking->SetRate(4.0), S_OK);
  ASSERT_EQ(chain.control->Run(), S_OK);
  ASSERT_TRUE(callback.WaitForFrame(2));
  LONGLONG target = 500 * kFrame;
  ASSERT_EQ(chain.seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
            S_OK);
  ASSERT_TRUE(callback.WaitForFrame(503));
  ASSERT_EQ(chain.control->Stop(), S_OK);
  std::vector<LONGLONG> handed;
  {
    std::lock_guard guard(callback.mutex);
    handed = callback.handed;
  }
  ASSERT_FALSE(handed.empty());
  EXPECT_EQ(handed.front(), kBreakoutNewSegment) << "the first segment is told of before its first frame";
  EXPECT_EQ(handed.back(), kBreakoutFlushBegun) << "the stop";
  const auto flush = std::find(handed.begin(), handed.end(), kBreakoutFlushBegun);
  ASSERT_NE(flush, handed.end());
  const auto segment = std::find(flush, handed.end(), kBreakoutNewSegment);
  ASSERT_NE(segment, handed.end());
  ASSERT_NE(segment + 1, handed.end());
  EXPECT_EQ(segment[1], 500) << "the seek's segment begins with its target";
  EXPECT_EQ(std::count(segment, handed.end(), kBreakoutFlushBegun), 1) << "only the stop's flush after the seek";
}

TEST(StreamingTest, RunAfterStopGoesOnFromWherePlaybackGot) {
  BreakoutChain chain(MEDIASUBTYPE_RGB24, 160, 120, kFrame, 100);
  FrameRecorder& recorder = FrameRecorder::Get();
  ASSERT_EQ(chain.control->Run(), S_OK);
  ASSERT_TRUE(recorder.WaitFor(4, 5));
  ASSERT_EQ(chain.control->Stop(), S_OK);
  GUID frames = TIME_FORMAT_FRAME;
  chain.seeking->SetTimeFormat(&frames);
  LONGLONG position = -1;
  ASSERT_EQ(chain.seeking->GetCurrentPosition(&position), S_OK);
  EXPECT_GE(position, 4);
  EXPECT_EQ(position, static_cast<LONGLONG>(recorder.Count())) << "the frame after the last one handed downstream";
  recorder.Clear();
  ASSERT_EQ(chain.control->Run(), S_OK);
  ASSERT_TRUE(recorder.WaitFor(1, 5));
  chain.control->Stop();
  EXPECT_EQ(recorder.Frames().front().index, position);
}

namespace {

// A callback that waits inside until the test lets it go, as the library's
// waits for its lock while the host seeks.
std::atomic<bool> g_hold{true};
std::atomic<int> g_entered{0};
void BlockedCallback(FrameData* frame) {
  if (!frame->pImage) return;  // the end, a flush or a new segment
  ++g_entered;
  g_entered.notify_all();
  g_hold.wait(true);
}

}  // namespace

TEST(StreamingTest, PauseAndSeekDoNotWaitForAThreadHeldInTheCallback) {
  BreakoutChain chain(MEDIASUBTYPE_RGB24, 160, 120, kFrame, 100);
  IVideoBreakout* bound = nullptr;
  chain.breakout->QueryInterface(IID_IVideoBreakout, reinterpret_cast<void**>(&bound));
  bound->SetBreakoutFunction(&BlockedCallback, 0, 0);
  bound->Release();
  ASSERT_EQ(chain.control->Run(), S_OK);
  g_entered.wait(0);

  auto seek = std::async(std::launch::async, [&] {
    HRESULT paused = chain.control->Pause();
    LONGLONG target = 50 * kFrame;
    HRESULT sought = chain.seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr,
                                                 AM_SEEKING_NoPositioning);
    return SUCCEEDED(paused) && SUCCEEDED(sought);
  });
  const bool returned = seek.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
  g_hold = false;  // lets the thread go in any case, so that the test ends
  g_hold.notify_all();
  EXPECT_TRUE(returned) << "the seek waited for the streaming thread";
  EXPECT_TRUE(seek.get());
  EXPECT_EQ(chain.control->Stop(), S_OK);
}

TEST(StreamingTest, StopWhileFramesFlowLeavesNoThreadInAnyFilter) {
  FrameRecorder& recorder = FrameRecorder::Get();
  std::mt19937 random(4);
  for (int round = 0; round < 40; ++round) {
    // Every other pair of rounds goes through the colour space converter's pool.
    BreakoutChain chain(round % 4 < 2 ? MEDIASUBTYPE_RGB24 : MEDIASUBTYPE_YUY2, 320, 240, kFrame,
                        round % 2 ? 0 : 100000);
    if (round % 2 == 0) {
      ASSERT_EQ(chain.seeking->SetRate(1e6), S_OK);  // as fast as it goes
    }
    for (int run = 0; run < 3; ++run) {
      ASSERT_EQ(chain.control->Run(), S_OK);
      ASSERT_TRUE(recorder.WaitFor(1, 5));
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
      if (run == 1) {
        ASSERT_EQ(chain.control->Pause(), S_OK);
      }
      ASSERT_EQ(chain.control->Stop(), S_OK);
      ASSERT_EQ(recorder.Inside(), 0) << "a streaming thread is still in the callback";
      const size_t after = recorder.Count();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      ASSERT_EQ(recorder.Count(), after) << "frames arrived after Stop returned";
      recorder.Clear();
    }
  }
}

TEST(StreamingTest, StateChangesGoDownstreamFirst) {
  BreakoutChain chain(MEDIASUBTYPE_RGB24, 160, 120, kFrame, 10);
  // Paused from stopped, the renderer waits for its first frame, which only
  // comes once the source runs: the transition is intermediate until then.
  ASSERT_EQ(chain.control->Pause(), S_OK);
  OAFilterState state = -1;
  EXPECT_EQ(chain.control->GetState(INFINITE, &state), S_OK);
  EXPECT_EQ(state, State_Paused);
  FILTER_STATE own = State_Stopped;
  for (IBaseFilter* filter : {chain.source, chain.breakout, chain.renderer}) {
    EXPECT_EQ(filter->GetState(0, &own), S_OK);
    EXPECT_EQ(own, State_Paused);
  }
  EXPECT_EQ(chain.control->Stop(), S_OK);
  for (IBaseFilter* filter : {chain.source, chain.breakout, chain.renderer}) {
    filter->GetState(0, &own);
    EXPECT_EQ(own, State_Stopped);
  }
}

TEST(StreamingTest, GraphSeekingOffersFramesAndMediaTime) {
  BreakoutChain chain(MEDIASUBTYPE_RGB24, 160, 120, kFrame, 100);
  IMediaSeeking* seeking = chain.seeking;
  DWORD caps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration | AM_SEEKING_CanPlayBackwards;
  EXPECT_EQ(seeking->CheckCapabilities(&caps), S_FALSE);
  EXPECT_EQ(caps, AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration);
  caps = AM_SEEKING_CanPlayBackwards;
  EXPECT_EQ(seeking->CheckCapabilities(&caps), E_FAIL);

  LONGLONG duration = 0;
  ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, 100 * kFrame);
  GUID format = TIME_FORMAT_FRAME;
  EXPECT_EQ(seeking->IsFormatSupported(&format), S_OK);
  ASSERT_EQ(seeking->SetTimeFormat(&format), S_OK);
  ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, 100);

  GUID bytes = TIME_FORMAT_BYTE;
  EXPECT_EQ(seeking->IsFormatSupported(&bytes), S_FALSE);
  EXPECT_TRUE(FAILED(seeking->SetTimeFormat(&bytes)));
  GUID now = GUID_NULL;
  seeking->GetTimeFormat(&now);
  EXPECT_TRUE(now == TIME_FORMAT_FRAME) << "a refused format leaves the one in force";

  LONGLONG current = 20, stop = 80;
  ASSERT_EQ(seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning),
            S_OK);
  current = stop = -1;
  ASSERT_EQ(seeking->GetPositions(&current, &stop), S_OK);
  EXPECT_EQ(current, 20);
  EXPECT_EQ(stop, 80);
  LONGLONG converted = 0;
  EXPECT_EQ(seeking->ConvertTimeFormat(&converted, &TIME_FORMAT_MEDIA_TIME, 3, &TIME_FORMAT_FRAME), S_OK);
  EXPECT_EQ(converted, 3 * kFrame);
  EXPECT_EQ(seeking->SetRate(0), E_INVALIDARG);
  EXPECT_EQ(seeking->SetRate(-1), E_INVALIDARG);

  // The segment ends at the stop position: frames 20 to 79.
  ASSERT_EQ(seeking->SetRate(1000), S_OK);
  ASSERT_EQ(chain.control->Run(), S_OK);
  FrameRecorder& recorder = FrameRecorder::Get();
  WaitForTheEnd(chain);
  chain.control->Stop();
  const std::vector<SeenFrame> seen = recorder.Frames();
  ASSERT_EQ(seen.size(), 60u);
  EXPECT_EQ(seen.front().index, 20);
  EXPECT_EQ(seen.back().index, 79);
}

TEST(StreamingTest, GraphWithoutSeekableSourceHasNoCapabilities) {
  BreakoutChain chain(MEDIASUBTYPE_RGB24, 160, 120, kFrame, 0);
  DWORD caps = AM_SEEKING_CanGetCurrentPos;
  EXPECT_EQ(chain.seeking->CheckCapabilities(&caps), E_FAIL);
  LONGLONG position = 0;
  EXPECT_EQ(chain.seeking->GetCurrentPosition(&position), E_NOTIMPL);
  GUID frames = TIME_FORMAT_FRAME;
  EXPECT_TRUE(FAILED(chain.seeking->SetTimeFormat(&frames)));
}

TEST(StreamingTest, RateChangeWhileRunningGoesOnWithTheNextFrame) {
  BreakoutChain chain(MEDIASUBTYPE_RGB24, 160, 120, kFrame, 10000);
  FrameRecorder& recorder = FrameRecorder::Get();
  ASSERT_EQ(chain.seeking->SetRate(4.0), S_OK);
  ASSERT_EQ(chain.control->Run(), S_OK);
  for (double rate : {8.0, 2.0, 6.0}) {
    ASSERT_TRUE(recorder.WaitFor(recorder.Count() + 4, 5));
    ASSERT_EQ(chain.seeking->SetRate(rate), S_OK);
  }
  ASSERT_TRUE(recorder.WaitFor(recorder.Count() + 4, 5));
  ASSERT_EQ(chain.control->Stop(), S_OK);
  // The frame the renderer was waiting on had been through the breakout:
  // the new segment must not hand it, or the one before, out again.
  const std::vector<SeenFrame> seen = recorder.Frames();
  for (size_t i = 1; i < seen.size(); ++i) ASSERT_EQ(seen[i].index, seen[i - 1].index + 1) << "frame " << i;
}

TEST(StreamingTest, SourceAddedAfterARateChangePlaysAtTheGraphRate) {
  BreakoutChain chain(MEDIASUBTYPE_RGB24, 160, 120, kFrame, 100);
  ASSERT_EQ(chain.seeking->SetRate(2.0), S_OK);
  IBaseFilter* later = chain.Add(CreatePattern(MEDIASUBTYPE_RGB24, 160, 120, kFrame, 100), u"Later");
  IMediaSeeking* own = nullptr;
  ASSERT_EQ(later->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&own)), S_OK);
  double rate = 0;
  EXPECT_EQ(own->GetRate(&rate), S_OK);
  EXPECT_EQ(rate, 2.0) << "every stream of the graph shares its one rate";
  own->Release();
}

TEST(StreamingTest, RateChangeThatCannotResumeThePlaybackSaysSo) {
  BreakoutChain chain(MEDIASUBTYPE_RGB24, 160, 120, kFrame, 1000);
  auto* refusing = new RecordingFilter();
  chain.Add(refusing, u"Refusing");
  ASSERT_EQ(chain.control->Run(), S_OK);
  refusing->refuseRun = E_FAIL;
  EXPECT_EQ(chain.seeking->SetRate(2.0), E_FAIL) << "the graph had to stop";
  OAFilterState state = -1;
  chain.control->GetState(0, &state);
  EXPECT_EQ(state, State_Stopped);
}

TEST(StreamingTest, RunAfterStopHandsOutNoFrameTwice) {
  BreakoutChain chain(MEDIASUBTYPE_RGB24, 160, 120, kFrame, 1000);
  FrameRecorder& recorder = FrameRecorder::Get();
  ASSERT_EQ(chain.seeking->SetRate(4.0), S_OK);
  for (int run = 0; run < 3; ++run) {
    ASSERT_EQ(chain.control->Run(), S_OK);
    ASSERT_TRUE(recorder.WaitFor(recorder.Count() + 4, 5));
    ASSERT_EQ(chain.control->Stop(), S_OK);
  }
  const std::vector<SeenFrame> seen = recorder.Frames();
  for (size_t i = 1; i < seen.size(); ++i) ASSERT_EQ(seen[i].index, seen[i - 1].index + 1) << "frame " << i;
}

namespace {

// A callback that cannot number frames while the test says a reposition is
// under way, as the library's: it tells the filter to hand the frame again.
// It notes each call, and whether the graph had been told to run by then.
struct RepositioningCallback {
  static RepositioningCallback& Get() {
    static RepositioningCallback instance;
    return instance;
  }
  static void Call(FrameData* frame) {
    if (frame->frameNumber == kBreakoutFlushBegun || frame->frameNumber == kBreakoutNewSegment) return;
    RepositioningCallback& self = Get();
    std::lock_guard guard(self.mutex);
    LONGLONG index = -1;
    if (frame->pImage && frame->pFormat)
      index = ReadTestPatternIndex(frame->pImage, frame->pFormat->bmiHeader.biWidth, frame->pFormat->bmiHeader.biHeight);
    self.calls.push_back({index, self.running.load(), self.repositioning.load()});
    if (self.repositioning.load()) frame->frameNumber = kBreakoutFrameRetry;
    self.called.notify_all();
  }
  struct Call_ {
    LONGLONG index;  // read back from the picture
    bool afterRun;
    bool heldBack;
  };
  // Waits until `count` calls came; false after 10 s (a lost frame).
  bool WaitFor(size_t count) {
    std::unique_lock guard(mutex);
    return called.wait_for(guard, std::chrono::seconds(10), [&] { return calls.size() >= count; });
  }
  size_t Count() {
    std::lock_guard guard(mutex);
    return calls.size();
  }
  std::vector<Call_> Calls() {
    std::lock_guard guard(mutex);
    return calls;
  }

  std::mutex mutex;
  std::condition_variable called;
  std::vector<Call_> calls;
  std::atomic<bool> repositioning{false};
  std::atomic<bool> running{false};
};

void BindRepositioningCallback(BreakoutChain& chain) {
  RepositioningCallback& callback = RepositioningCallback::Get();
  callback.calls.clear();
  callback.repositioning = true;
  callback.running = false;
  IVideoBreakout* bound = nullptr;
  chain.breakout->QueryInterface(IID_IVideoBreakout, reinterpret_cast<void**>(&bound));
  bound->SetBreakoutFunction(&RepositioningCallback::Call, 0, 0);
  bound->Release();
}

// Long enough for a filter that retried on a timer to have asked again many
// times; the test's outcome does not depend on it otherwise.
void LetARetryTimerRun() {
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

}  // namespace

// A frame held back during a reposition waits in the filter, without asking
// again, until the run that ends the reposition; then it is handed once more.
TEST(StreamingTest, AFrameHeldBackByARepositionIsHandedAgainWhenTheGraphRuns) {
  BreakoutChain chain(MEDIASUBTYPE_RGB24, 160, 120, kFrame, 100);
  BindRepositioningCallback(chain);
  RepositioningCallback& callback = RepositioningCallback::Get();
  ASSERT_EQ(chain.control->Pause(), S_OK);
  ASSERT_TRUE(callback.WaitFor(1));
  LetARetryTimerRun();
  EXPECT_EQ(callback.Count(), 1u) << "the filter asked again before anything changed";
  callback.repositioning = false;
  callback.running = true;
  ASSERT_EQ(chain.control->Run(), S_OK);
  ASSERT_TRUE(callback.WaitFor(2));
  const std::vector<RepositioningCallback::Call_> calls = callback.Calls();
  EXPECT_FALSE(calls[0].afterRun);
  EXPECT_TRUE(calls[1].afterRun);
  EXPECT_FALSE(calls[1].heldBack);
  EXPECT_EQ(calls[1].index, calls[0].index) << "the same frame again";
  EXPECT_EQ(chain.control->Stop(), S_OK);
}

// The seek's flush drops the frame held back (it is from before the new
// position), and the first frame of the new position is held in its turn;
// a stop then ends the stream without handing it again.
TEST(StreamingTest, AFlushDropsAHeldBackFrameAndAStopEndsTheWait) {
  BreakoutChain chain(MEDIASUBTYPE_RGB24, 160, 120, kFrame, 100);
  BindRepositioningCallback(chain);
  RepositioningCallback& callback = RepositioningCallback::Get();
  ASSERT_EQ(chain.control->Pause(), S_OK);
  ASSERT_TRUE(callback.WaitFor(1));
  LONGLONG target = 50 * kFrame;
  ASSERT_EQ(chain.seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
            S_OK);
  ASSERT_TRUE(callback.WaitFor(2));
  LetARetryTimerRun();
  const std::vector<RepositioningCallback::Call_> calls = callback.Calls();
  ASSERT_EQ(calls.size(), 2u) << "the filter asked again before anything changed";
  EXPECT_EQ(calls[0].index, 0);
  EXPECT_EQ(calls[1].index, 50);
  EXPECT_EQ(chain.control->Stop(), S_OK);
  EXPECT_EQ(callback.Count(), 2u) << "a stop hands the held frame no more";
}

namespace {

// A filter whose transition completes when the test says so, counting how
// often it is asked.
class TransitionFilter final : public BaseFilter {
 public:
  TransitionFilter() : BaseFilter(CLSID{0x5d1c0b7e, 0x1f1a, 0x4a49, {0x8e, 0x02, 0x6a, 0x3d, 0x11, 0x20, 0x74, 0x91}}) {}
  void Complete() {
    complete_ = true;
    TransitionChanged();
  }
  int Asked() const { return asked_.load(); }
  // Returns once it has been asked again since it had been asked `before` times.
  void AwaitAskedSince(int before) const { asked_.wait(before); }

 protected:
  bool TransitionComplete() override {
    ++asked_;
    asked_.notify_all();
    return complete_.load();
  }

 private:
  std::atomic<bool> complete_{false};
  std::atomic<int> asked_{0};
};

}  // namespace

// The graph's GetState waits in the filter's, and the filter's wakes when its
// transition completes: neither asks again meanwhile.
TEST(StreamingTest, GetStateWakesWhenTheTransitionCompletes) {
  TestGraph graph;
  auto* filter = new TransitionFilter();
  graph.Add(filter, u"Transition");
  FILTER_STATE own = State_Running;
  EXPECT_EQ(filter->GetState(0, &own), VFW_S_STATE_INTERMEDIATE);
  EXPECT_EQ(own, State_Stopped);
  const int askedBefore = filter->Asked();
  auto waiting = std::async(std::launch::async, [&] {
    OAFilterState state = -1;
    return graph.control->GetState(INFINITE, &state);
  });
  filter->AwaitAskedSince(askedBefore);
  LetARetryTimerRun();
  // Once on entering the wait; a spurious wake of the condition may add one.
  EXPECT_LE(filter->Asked() - askedBefore, 2) << "GetState asked again while nothing changed";
  filter->Complete();
  EXPECT_EQ(waiting.get(), S_OK);
}

namespace {

// A callback that keeps the block of every frame offered to it, giving a
// block of its own in exchange, and notes which blocks the frames came in.
struct KeepingCallback {
  static KeepingCallback& Get() {
    static KeepingCallback instance;
    return instance;
  }
  static void Call(FrameData* frame) {
    KeepingCallback& self = Get();
    if (!frame->pImage) return;  // the end, a flush or a new segment
    std::lock_guard guard(self.mutex);
    const DWORD bytes = frame->pFormat->bmiHeader.biSizeImage;
    self.offered.push_back(frame->frameNumber == kBreakoutFrameBlockOffered);
    self.cameIn.push_back(frame->pImage);
    if (frame->frameNumber != kBreakoutFrameBlockOffered) return;
    self.kept.push_back(frame->pImage);
    self.indexes.push_back(ReadTestPatternIndex(frame->pImage, 160, 120));
    auto* given = static_cast<uint8_t*>(std::malloc(bytes));
    std::memset(given, 0xEE, bytes);
    self.given.push_back(given);
    frame->pImage = given;
  }
  void Clear() {
    for (uint8_t* block : kept) std::free(block);
    offered.clear();
    cameIn.clear();
    kept.clear();
    given.clear();
    indexes.clear();
  }
  std::mutex mutex;
  std::vector<bool> offered;
  std::vector<uint8_t*> cameIn, kept, given;
  std::vector<LONGLONG> indexes;
};

}  // namespace

// Ahead of the null renderer a frame's block is offered; a block taken is
// the frame's picture, and the sample goes on with the block given for it,
// in which a later frame comes.
TEST(StreamingTest, AFrameBlockKeptByTheCallbackIsExchangedForTheOneItGives) {
  BreakoutChain chain(MEDIASUBTYPE_RGB24, 160, 120, kFrame, 20);
  KeepingCallback& callback = KeepingCallback::Get();
  IVideoBreakout* bound = nullptr;
  ASSERT_EQ(chain.breakout->QueryInterface(IID_IVideoBreakout, reinterpret_cast<void**>(&bound)), S_OK);
  bound->SetBreakoutFunction(&KeepingCallback::Call, 0, 0);
  bound->Release();
  ASSERT_EQ(chain.seeking->SetRate(1000.0), S_OK);
  ASSERT_EQ(chain.control->Run(), S_OK);
  WaitForTheEnd(chain);
  ASSERT_EQ(chain.control->Stop(), S_OK);
  {
    std::lock_guard guard(callback.mutex);
    ASSERT_EQ(callback.offered.size(), 20u);
    ASSERT_EQ(callback.kept.size(), 20u) << "a frame's block was not offered";
    for (size_t i = 0; i < 20; ++i) {
      EXPECT_TRUE(callback.offered[i]) << "frame " << i;
      EXPECT_EQ(callback.indexes[i], static_cast<LONGLONG>(i)) << "the kept block holds the frame's picture";
    }
    // The source's pool has three samples, each with a block of its own
    // until its first frame's block is kept: every other frame comes in a
    // block that the callback gave before.
    int inOwnBlocks = 0;
    for (size_t i = 0; i < 20; ++i) {
      const auto givenBefore = callback.given.begin() + static_cast<long>(i);
      if (std::find(callback.given.begin(), givenBefore, callback.cameIn[i]) == givenBefore) ++inOwnBlocks;
    }
    EXPECT_LE(inOwnBlocks, 3);
  }
  callback.Clear();
}
