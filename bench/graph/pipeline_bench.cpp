// 1920x1080 RGB24 test pattern -> Video Breakout -> null renderer as fast as
// the graph goes, against a bare loop that draws the same pattern and reads
// each frame's first byte, as the callback does. The graph keeps running across the rounds: between its own
// rounds its streaming thread waits in the breakout callback, so it costs
// nothing while the loop runs. Both sides count the CPU time of the one
// thread that does the work (the busy-thread counts show there is no other),
// which a loaded machine disturbs less than wall time; wall_fps is printed
// too. allocs_per_frame counts the process's heap
// allocations while the graph streams (target 0).
#include <platform/dshow_base.h>
#include <tobrix/video_breakout.h>

#include "graph_fixture.h"
#include "support/allocation_counter.h"
#include "support/round_runner.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace {

constexpr LONG kWidth = 1920;
constexpr LONG kHeight = 1080;
constexpr size_t kFrameBytes = static_cast<size_t>(kWidth) * 3 * kHeight;
constexpr int kFramesPerRound = 200;
constexpr size_t kPoolAlignment = 16;  // what a pin's pool aligns its buffers to

// Holds the streaming thread in the breakout callback except while a round
// lets frames through, and times the frames it lets through.
class FrameGate {
 public:
  static FrameGate& Get() {
    static FrameGate gate;
    return gate;
  }
  static void Callback(FrameData* frame) { Get().Pass(frame); }

  // Lets frames + 1 more through and takes the streaming thread's CPU time
  // for the last `frames` of them, from the entry of the first into the
  // callback to the entry of the last: the first was drawn before the round,
  // while the thread waited.
  Measure Round(int frames) {
    std::unique_lock lock(mutex_);
    firstTimed_ = passed_ + 1;
    allowed_ = passed_ + frames + 1;
    opened_.notify_all();
    if (!through_.wait_for(lock, std::chrono::seconds(10), [&] { return passed_ == allowed_; }))
      return Failed("the graph stopped delivering frames");
    Measure measure{endCpu_ - startCpu_, static_cast<double>(frames)};
    measure.figures = {{"allocs_per_frame", static_cast<double>(endAllocations_ - startAllocations_) / frames},
                       {"wall_fps", frames / (endWall_ - startWall_)}};
    return measure;
  }

  // Lets every frame through from now on, so that the graph can stop.
  void OpenForGood() {
    std::lock_guard guard(mutex_);
    forGood_ = true;
    opened_.notify_all();
  }

 private:
  void Pass(FrameData* frame) {
    if (!frame->pImage) return;  // the end, a flush or a new segment
    benchmark::DoNotOptimize(frame->pImage[0]);
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [&] { return forGood_ || passed_ < allowed_; });
    if (forGood_) return;
    ++passed_;
    if (passed_ == firstTimed_) {
      startCpu_ = ThreadCpuSeconds();
      startWall_ = WallSeconds();
      startAllocations_ = AllocationCount();
    }
    if (passed_ == allowed_) {
      endCpu_ = ThreadCpuSeconds();
      endWall_ = WallSeconds();
      endAllocations_ = AllocationCount();
      through_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable opened_, through_;
  long passed_ = 0, allowed_ = 0, firstTimed_ = 0;
  bool forGood_ = false;
  double startCpu_ = 0, endCpu_ = 0, startWall_ = 0, endWall_ = 0;
  uint64_t startAllocations_ = 0, endAllocations_ = 0;
};

// The graph's work without the graph: draw the frame, read its first byte.
// The pool gives the source back the buffer it was last handed, so one
// buffer, aligned as the pool aligns it, serves every frame here too.
class BareLoop {
 public:
  Measure Round(int frames) {
    if (!image_) return Failed("no memory for the frame");
    const double start = ThreadCpuSeconds(), startWall = WallSeconds();
    for (int i = 0; i < frames; ++i, ++index_) {
      if (!DrawTestPattern(MEDIASUBTYPE_RGB24, kWidth, kHeight, index_, image_.get(), kFrameBytes))
        return Failed("DrawTestPattern refused the frame");
      benchmark::DoNotOptimize(image_.get()[0]);
    }
    Measure measure{ThreadCpuSeconds() - start, static_cast<double>(frames)};
    measure.figures = {{"wall_fps", frames / (WallSeconds() - startWall)}};
    return measure;
  }

 private:
  struct Free {
    void operator()(BYTE* block) const { std::free(block); }
  };
  std::unique_ptr<BYTE, Free> image_{static_cast<BYTE*>(std::aligned_alloc(kPoolAlignment, kFrameBytes))};
  LONGLONG index_ = 0;
};

bool Stream(TestGraph& chain) {
  IBaseFilter* source = chain.Add(CreatePattern(MEDIASUBTYPE_RGB24, kWidth, kHeight, 400000, LONGLONG{1} << 30),
                                  u"Source");
  IBaseFilter* breakout = chain.Add(CreateFilter(CLSID_VideoBreakout), u"Video Breakout");
  IBaseFilter* renderer = chain.Add(CreateFilter(CLSID_NullRenderer), u"Empty Sink");
  if (FAILED(chain.Connect(source, breakout)) || FAILED(chain.Connect(breakout, renderer))) return false;
  IVideoBreakout* bound = nullptr;
  if (FAILED(breakout->QueryInterface(IID_IVideoBreakout, reinterpret_cast<void**>(&bound)))) return false;
  const HRESULT hr = bound->SetBreakoutFunction(&FrameGate::Callback, 0, 0);
  bound->Release();
  return SUCCEEDED(hr) && SUCCEEDED(chain.seeking->SetRate(1e6)) && SUCCEEDED(chain.control->Run());
}

}  // namespace

int main(int argc, char** argv) {
  RoundRunner runner;
  if (!runner.ParseArguments(argc, argv)) return 2;
  TestGraph chain;
  if (!Stream(chain)) {
    std::fprintf(stderr, "the graph did not connect and run\n");
    return 1;
  }
  BareLoop loop;
  Comparison comparison{"graph: 1920x1080 RGB24 test pattern -> Video Breakout -> null renderer", "frame"};
  comparison.sides.push_back({"filter graph", [] { return FrameGate::Get().Round(kFramesPerRound); }});
  comparison.sides.push_back({"bare loop, same fill", [&] { return loop.Round(kFramesPerRound); }});
  runner.Run(comparison);
  FrameGate::Get().OpenForGood();
  chain.control->Stop();
  return runner.Finish();
}
