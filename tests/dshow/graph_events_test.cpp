// The graph's events: completion counted over the renderers of a run, aborts
// from failing sources, events that filters post from any thread, and state
// changes that race streams ending.
#include "graph_fixture.h"
#include "support/watched_thread.h"

#include <platform/com_ptr.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

constexpr REFERENCE_TIME kFrame = 10000;  // 1 ms
constexpr long kWait = 10000;             // ms; only reached when something is wrong
// The cast is needed because the literal does not fit a signed 32-bit HRESULT. The top bit makes
// it a failure, so a PictureSource given it aborts instead of ending its stream.
constexpr HRESULT kReadError = static_cast<HRESULT>(0x8007001E);

// A row of 4 pixels at 3 bytes each takes 12 bytes, already a multiple of 4, so two rows make the
// 24 bytes of biSizeImage. Pictures() sends a block of the same size.
MediaType TinyType() {
  VIDEOINFOHEADER format = {};
  format.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  format.bmiHeader.biWidth = 4;
  format.bmiHeader.biHeight = 2;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 24;
  format.bmiHeader.biSizeImage = 24;
  return MediaType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, format);
}

PictureSource* Pictures(int count, HRESULT end = S_FALSE) {
  return new PictureSource(TinyType(), std::vector<BYTE>(24), count, end);
}

// Reads the count from what Release returns after a matching AddRef. The figure is exact only
// while no other thread takes or drops a reference.
ULONG RefCount(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

// Chains of source -> null renderer in one graph, and the graph's events.
struct EventGraph : TestGraph {
  EventGraph() { EXPECT_EQ(graph->QueryInterface(IID_IMediaEventEx, events.put_void()), S_OK); }

  // Takes over the caller's reference to source: Add passes it to the graph, so the caller's
  // pointer is good only while the filter stays in the graph.
  void Chain(IBaseFilter* source) {
    IBaseFilter* renderer = Add(CreateFilter(CLSID_NullRenderer), u"Renderer");
    EXPECT_EQ(Connect(Add(source, u"Source"), renderer), S_OK);
  }

  // The codes of the events queued now, each freed.
  std::vector<long> Drain() {
    std::vector<long> codes;
    long code;
    LONG_PTR p1, p2;
    // The zero timeout ends the loop as soon as the queue is empty. Each event must be freed
    // because its parameters can hold references, as EC_ERRORABORT does on the failing filter.
    while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
      codes.push_back(code);
      events->FreeEventParams(code, p1, p2);
    }
    return codes;
  }

  // Declared in the derived struct, so it is released before ~TestGraph releases the graph and
  // closes COM.
  ComPtr<IMediaEventEx> events;
};

}  // namespace

TEST(GraphEventsTest, TheGraphOffersItsEventInterfaces) {
  TestGraph g;
  for (const IID& iid : {IID_IMediaEvent, IID_IMediaEventEx, IID_IMediaEventSink}) {
    ComPtr<IUnknown> found;
    EXPECT_EQ(g.graph->QueryInterface(iid, found.put_void()), S_OK);
  }
}

TEST(GraphEventsTest, CompletionWaitsForEveryRendererOfTheRun) {
  struct Case {
    const char* name;
    std::vector<LONGLONG> frameCounts;  // one chain each; 0 never ends
    bool completes;
  };
  const Case cases[] = {
      {"one finite pattern", {3}, true},
      {"two finite patterns", {3, 5}, true},
      {"a finite and an endless pattern", {3, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventGraph g;
    for (LONGLONG frames : c.frameCounts) g.Chain(CreatePattern(MEDIASUBTYPE_RGB24, 16, 16, kFrame, frames));
    ASSERT_EQ(g.control->Run(), S_OK);
    long code = -1;
    if (c.completes) {
      EXPECT_EQ(g.events->WaitForCompletion(kWait, &code), S_OK);
      EXPECT_EQ(code, EC_COMPLETE);
      // The wait reports the completion but leaves its event in the queue, so the one EC_COMPLETE
      // is still there to drain. Two chains must not queue two.
      EXPECT_EQ(g.Drain(), std::vector<long>{EC_COMPLETE}) << "one completion for the graph";
    } else {
      // Long enough for the finite pattern to end.
      EXPECT_EQ(g.events->WaitForCompletion(200, &code), E_ABORT);
      EXPECT_EQ(code, 0);
      EXPECT_EQ(g.Drain(), std::vector<long>{});
    }
  }
}

TEST(GraphEventsTest, SeekPauseAndRerunEachCompleteAgain) {
  EventGraph g;
  g.Chain(CreatePattern(MEDIASUBTYPE_RGB24, 16, 16, kFrame, 3));
  long code = 0;
  ASSERT_EQ(g.control->Run(), S_OK);
  ASSERT_EQ(g.events->WaitForCompletion(kWait, &code), S_OK);
  ASSERT_EQ(g.control->Run(), S_OK);
  // A zero timeout only asks whether the completion still stands. Run on a running graph must
  // neither forget it nor queue a second event, which the count of two after the seek confirms.
  EXPECT_EQ(g.events->WaitForCompletion(0, &code), S_OK) << "running on is no new run";

  LONGLONG start = 0;
  ASSERT_EQ(g.seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  EXPECT_EQ(g.events->WaitForCompletion(kWait, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(g.Drain(), (std::vector<long>{EC_COMPLETE, EC_COMPLETE})) << "the seek played the frames again";

  // A renderer whose stream ended reports again in every run.
  ASSERT_EQ(g.control->Pause(), S_OK);
  ASSERT_EQ(g.control->Run(), S_OK);
  EXPECT_EQ(g.events->WaitForCompletion(kWait, &code), S_OK);
  ASSERT_EQ(g.control->Pause(), S_OK);
  ASSERT_EQ(g.seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  EXPECT_EQ(g.events->WaitForCompletion(0, &code), E_ABORT) << "a seek while paused forgets the completion";
  ASSERT_EQ(g.control->Run(), S_OK);
  EXPECT_EQ(g.events->WaitForCompletion(kWait, &code), S_OK);
  ASSERT_EQ(g.control->Stop(), S_OK);
  ASSERT_EQ(g.control->Run(), S_OK);
  EXPECT_EQ(g.events->WaitForCompletion(kWait, &code), S_OK);
  // One completion each for the run after the pause, the run after the paused seek and the run
  // after the stop. The paused seek itself queues none.
  EXPECT_EQ(g.Drain(), (std::vector<long>{EC_COMPLETE, EC_COMPLETE, EC_COMPLETE}));
}

TEST(GraphEventsTest, WaitsEndOnTimeoutAndOnStop) {
  EventGraph g;
  g.Chain(CreatePattern(MEDIASUBTYPE_RGB24, 16, 16, kFrame, 0));
  long code = -1;
  LONG_PTR p1 = -1, p2 = -1;
  // Returns at once despite the long timeout, since a stopped graph has no run to wait for.
  EXPECT_EQ(g.events->WaitForCompletion(kWait, &code), VFW_E_WRONG_STATE) << "a stopped graph does not complete";
  EXPECT_EQ(code, 0);
  EXPECT_EQ(g.events->GetEvent(&code, &p1, &p2, 20), E_ABORT);
  EXPECT_EQ(g.events->GetEvent(nullptr, &p1, &p2, 0), E_POINTER);
  EXPECT_EQ(g.events->WaitForCompletion(0, nullptr), E_POINTER);

  ASSERT_EQ(g.control->Run(), S_OK);
  code = -1;
  EXPECT_EQ(g.events->WaitForCompletion(30, &code), E_ABORT);
  EXPECT_EQ(code, 0);

  // Starts at S_FALSE, a value the test does not expect, so a wait that never stored its result
  // cannot pass.
  std::atomic<HRESULT> waited{S_FALSE};
  WatchedThread waiter([&] {
    long ignored;
    waited = g.events->WaitForCompletion(static_cast<long>(INFINITE), &ignored);
  });
  // Stop must come while the thread is inside the wait. Without this the thread might start
  // waiting only afterwards and get the same error without ever being woken.
  ASSERT_TRUE(waiter.AwaitBlocked());
  g.control->Stop();
  waiter.Join();
  EXPECT_EQ(waited.load(), VFW_E_WRONG_STATE) << "stopping the graph ends an endless wait";
}

TEST(GraphEventsTest, FailingSourceAbortsWithItsErrorAndNamesItself) {
  EventGraph g;
  PictureSource* source = Pictures(2, kReadError);
  // The event carries the filter as an integer, so the test must form its IUnknown pointer through
  // one fixed base; another base of the same object could give a different address.
  IUnknown* self = static_cast<IBaseFilter*>(source);
  g.Chain(source);
  ASSERT_EQ(g.control->Run(), S_OK);
  long code = 0;
  ASSERT_EQ(g.events->WaitForCompletion(kWait, &code), S_OK);
  EXPECT_EQ(code, EC_ERRORABORT);
  LONG_PTR p1 = 0, p2 = -1;
  ASSERT_EQ(g.events->GetEvent(&code, &p1, &p2, 0), S_OK);
  EXPECT_EQ(code, EC_ERRORABORT);
  EXPECT_EQ(p1, kReadError);
  EXPECT_EQ(p2, reinterpret_cast<LONG_PTR>(self));
  // Taken while the fetched event still holds its reference. The graph holds another, so the
  // filter outlives FreeEventParams and can be asked for its count again.
  const ULONG held = RefCount(self);
  g.events->FreeEventParams(code, p1, p2);
  EXPECT_EQ(RefCount(self), held - 1) << "the event held the filter";
}

TEST(GraphEventsTest, FiltersPostOnlyWhileInAGraphAndLostDevicesAreHeld) {
  PictureSource* device = Pictures(1);
  ComPtr<IBaseFilter> held(device);
  IUnknown* self = static_cast<IBaseFilter*>(device);
  const LONG_PTR p1 = reinterpret_cast<LONG_PTR>(self);
  EXPECT_EQ(device->NotifyEvent(EC_DEVICE_LOST, p1, 0), S_FALSE) << "in no graph";
  // The baseline for the counts below: whatever the test itself holds, with no graph and no queued
  // event.
  const ULONG alone = RefCount(self);
  {
    EventGraph g;
    // Calls AddFilter directly, since TestGraph::Add would also release a reference, and this one
    // belongs to held.
    ASSERT_EQ(g.graph->AddFilter(device, u"Camera"), S_OK);
    EXPECT_EQ(device->NotifyEvent(EC_DEVICE_LOST, p1, 0), S_OK);
    EXPECT_EQ(RefCount(self), alone + 2) << "the graph's and the queued event's";
    long code = 0;
    LONG_PTR q1 = 0, q2 = -1;
    ASSERT_EQ(g.events->GetEvent(&code, &q1, &q2, 0), S_OK);
    EXPECT_EQ(code, EC_DEVICE_LOST);
    EXPECT_EQ(q1, p1);
    EXPECT_EQ(q2, 0);
    EXPECT_EQ(g.events->FreeEventParams(code, q1, q2), S_OK);
    EXPECT_EQ(RefCount(self), alone + 1);

    ASSERT_EQ(g.graph->RemoveFilter(device), S_OK);
    EXPECT_EQ(device->NotifyEvent(EC_DEVICE_LOST, p1, 0), S_FALSE) << "no longer in the graph";
    EXPECT_EQ(g.Drain(), std::vector<long>{});

    // This time the event is left in the queue, so that the graph is destroyed at the end of the
    // block with the event's reference still outstanding.
    ASSERT_EQ(g.graph->AddFilter(device, u"Camera"), S_OK);
    EXPECT_EQ(device->NotifyEvent(EC_DEVICE_LOST, p1, 0), S_OK);
  }
  EXPECT_EQ(RefCount(self), alone) << "the graph let go of the event it was released with";
}

namespace {

inline constexpr CLSID CLSID_GraphCallingSource = {0x7E57F117, 0x0202, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x06}};

// An endless stream of empty samples that asks the graph for its filter
// before each one, as a source does that looks for its peers.
class GraphCallingSource : public SourceFilter {
 public:
  GraphCallingSource() : SourceFilter(CLSID_GraphCallingSource), stream_(this) { AddStream(&stream_); }
  // Stops while stream_ still exists: members are destroyed after this body, and the streaming
  // thread uses both the stream and its owner.
  ~GraphCallingSource() override { Stop(); }
  // Counted on the streaming thread and polled by the test thread, hence atomic.
  std::atomic<int> calls{0};

 private:
  class Stream : public SourceStream {
   public:
    explicit Stream(GraphCallingSource* owner) : SourceStream(owner, u"Out"), owner_(owner) {}
    HRESULT CheckMediaType(const AM_MEDIA_TYPE&) override { return S_OK; }
    std::vector<MediaType> ProposedTypes() override { return {TinyType()}; }

   protected:
    void OnNewSegment(const Segment&) override {}
    // QueryFilterInfo hands out a reference to the graph, which the ComPtr releases on every path.
    // A failed lookup returns an error that ends the stream with an abort event, and the test
    // would find that event in the queue.
    HRESULT FillBuffer(IMediaSample* sample) override {
      FILTER_INFO info = {};
      owner_->QueryFilterInfo(&info);
      ComPtr<IFilterGraph> graph(info.pGraph);
      ComPtr<IBaseFilter> found;
      if (!graph || FAILED(graph->FindFilterByName(info.achName, found.put())) || found.get() != owner_)
        return E_UNEXPECTED;
      ++owner_->calls;
      return sample->SetActualDataLength(0);
    }

   private:
    GraphCallingSource* owner_;
  };
  Stream stream_;
};

}  // namespace

TEST(GraphEventsTest, StreamingThreadMayCallIntoTheGraphWhileItStops) {
  // Repeated because the stop has to meet the streaming thread at different points of its calls
  // into the graph. If Stop waited for that thread while keeping its call out, neither could go on
  // and the test would hang.
  for (int round = 0; round < 20; ++round) {
    EventGraph g;
    auto* source = new GraphCallingSource;
    g.Chain(source);
    ASSERT_EQ(g.control->Run(), S_OK);
    // Three calls show that the stream is flowing before the stop; the deadline turns a stream
    // that never starts into a failure instead of a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (source->calls < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_GE(source->calls.load(), 3);
    EXPECT_EQ(g.control->Stop(), S_OK);
    EXPECT_EQ(g.Drain(), std::vector<long>{}) << "no abort: every call found the filter";
  }
}

TEST(GraphEventsTest, StreamsEndingWhileHostThreadsChangeStateStayConsistent) {
  EventGraph g;
  g.Chain(Pictures(1));
  g.Chain(Pictures(2));
  std::atomic<bool> done{false};
  // Empties the queue while the states change. The 1 ms timeout lets the loop notice done even
  // when no event comes.
  std::thread reader([&] {
    long code;
    LONG_PTR p1, p2;
    while (!done)
      if (g.events->GetEvent(&code, &p1, &p2, 1) == S_OK) g.events->FreeEventParams(code, p1, p2);
  });
  // Results are ignored here, because these calls race the main loop's Run and Stop and only the
  // final state is checked.
  std::thread pauser([&] {
    while (!done) {
      g.control->Pause();
      g.control->Run();
    }
  });
  for (int round = 0; round < 300; ++round) {
    EXPECT_EQ(g.control->Run(), S_OK);
    // Even rounds stop at once; odd rounds first give the one- and two-picture streams 200
    // microseconds in which they may end.
    if (round % 2) std::this_thread::sleep_for(std::chrono::microseconds(200));
    EXPECT_EQ(g.control->Stop(), S_OK);
  }
  done = true;
  pauser.join();
  reader.join();
  // The pauser's last Pause or Run may have come after the loop's last Stop, so the graph is
  // stopped again once both threads are gone.
  ASSERT_EQ(g.control->Stop(), S_OK);
  OAFilterState state = -1;
  EXPECT_EQ(g.control->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);

  // The count of renderers is still right: a run completes once both end.
  g.Drain();
  ASSERT_EQ(g.control->Run(), S_OK);
  long code = 0;
  EXPECT_EQ(g.events->WaitForCompletion(kWait, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
}
