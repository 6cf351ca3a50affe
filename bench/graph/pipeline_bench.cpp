// 1920x1080 RGB24 test pattern -> Video Breakout -> null renderer as fast as
// the graph goes, against memcpy of the same bytes in the same run, with the
// heap allocations made per frame once streaming.
#include <platform/dshow_base.h>
#include <tobrix/video_breakout.h>

#include <benchmark/benchmark.h>

#include "graph_fixture.h"
#include "support/allocation_counter.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <vector>

namespace {

constexpr LONG kWidth = 1920;
constexpr LONG kHeight = 1080;
constexpr size_t kFrameBytes = static_cast<size_t>(kWidth) * 3 * kHeight;

std::atomic<long> g_frames{0};

void CountFrame(FrameData* frame) {
  benchmark::DoNotOptimize(frame->pImage[0]);
  g_frames.fetch_add(1, std::memory_order_release);
  g_frames.notify_all();
}

IBaseFilter* Create(const CLSID& clsid) {
  IBaseFilter* filter = nullptr;
  CoCreateInstance(clsid, nullptr, 3, IID_IBaseFilter, reinterpret_cast<void**>(&filter));
  return filter;
}

bool Connect(IGraphBuilder* graph, IBaseFilter* up, IBaseFilter* down) {
  IPin* out = FirstPin(up, PINDIR_OUTPUT);
  IPin* in = FirstPin(down, PINDIR_INPUT);
  const bool ok = out && in && SUCCEEDED(graph->Connect(out, in));
  SafeRelease(out);
  SafeRelease(in);
  return ok;
}

// Frames per second of memcpy over a frame's bytes.
double MemcpyFramesPerSecond() {
  std::vector<BYTE> from(kFrameBytes, 1), to(kFrameBytes);
  const int rounds = 200;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) {
    std::memcpy(to.data(), from.data(), kFrameBytes);
    benchmark::ClobberMemory();
  }
  return rounds / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Memcpy1080pRgb24(benchmark::State& state) {
  std::vector<BYTE> from(kFrameBytes, 1), to(kFrameBytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kFrameBytes);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * kFrameBytes);
}

void BM_PatternBreakoutNullRenderer(benchmark::State& state) {
  CoInitialize(nullptr);
  const double memcpyFps = MemcpyFramesPerSecond();
  IGraphBuilder* graph = nullptr;
  CoCreateInstance(CLSID_FilterGraph, nullptr, 3, IID_IGraphBuilder, reinterpret_cast<void**>(&graph));
  IMediaControl* control = nullptr;
  IMediaSeeking* seeking = nullptr;
  graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
  graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking));

  IBaseFilter* source = Create(CLSID_TestPatternSource);
  ITestPatternSource* pattern = nullptr;
  source->QueryInterface(IID_ITestPatternSource, reinterpret_cast<void**>(&pattern));
  pattern->Configure(&MEDIASUBTYPE_RGB24, kWidth, kHeight, 400000, LONGLONG{1} << 30);
  pattern->Release();
  IBaseFilter* breakout = Create(CLSID_VideoBreakout);
  IBaseFilter* renderer = Create(CLSID_NullRenderer);
  graph->AddFilter(source, u"Source");
  graph->AddFilter(breakout, u"Video Breakout");
  graph->AddFilter(renderer, u"Empty Sink");
  if (!Connect(graph, source, breakout) || !Connect(graph, breakout, renderer)) {
    state.SkipWithError("the graph did not connect");
  } else {
    IVideoBreakout* bound = nullptr;
    breakout->QueryInterface(IID_IVideoBreakout, reinterpret_cast<void**>(&bound));
    bound->SetBreakoutFunction(&CountFrame, 0, 0);
    bound->Release();
    seeking->SetRate(1e6);
    control->Run();

    // Start-up: the first frames may allocate (thread, segment, first samples).
    while (g_frames.load() < 10) g_frames.wait(g_frames.load());
    const uint64_t allocationsBefore = AllocationCount();
    const long framesBefore = g_frames.load();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
      const long seen = g_frames.load(std::memory_order_acquire);
      g_frames.wait(seen);  // one iteration: at least one more frame
    }
    const long frames = g_frames.load() - framesBefore;
    const uint64_t allocations = AllocationCount() - allocationsBefore;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    control->Stop();

    const double fps = frames / seconds;
    state.SetItemsProcessed(frames);
    state.SetBytesProcessed(frames * static_cast<int64_t>(kFrameBytes));
    state.counters["fps"] = fps;
    state.counters["memcpy_fps"] = memcpyFps;
    state.counters["ratio_to_memcpy"] = fps / memcpyFps;
    state.counters["allocs_per_frame"] = frames ? static_cast<double>(allocations) / frames : -1;
  }
  source->Release();
  breakout->Release();
  renderer->Release();
  seeking->Release();
  control->Release();
  graph->Release();
  CoUninitialize();
}

}  // namespace

BENCHMARK(BM_Memcpy1080pRgb24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PatternBreakoutNullRenderer)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

BENCHMARK_MAIN();
