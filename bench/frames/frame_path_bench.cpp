// The frame path of one graph stream: a producer thread delivering RGB24
// frames through DeliverFrame, the benchmark thread taking them with
// GetImage, either waiting for each (wait 1, which polls every 3 ms) or
// polling without waiting (wait 0) so that a holding producer never has to
// wait for its consumer. Reported:
//   taken_fps, delivered_fps  frames per second on each side,
//   copy_GBps     bytes delivered per second of the producer's CPU time
//                 (a holding buffer's waits for the consumer cost no CPU and
//                 do not count; everything else on the path does),
//   memcpy_GBps   a plain memcpy of the same frames into three rotating
//                 blocks, on the producer thread in the same run,
//   vs_memcpy     copy_GBps / memcpy_GBps; the target for the holding
//                 buffer at 1920x1080 and up is >= 0.67 (within 1.5x),
//   vs_paused_memcpy  the same against a memcpy that pauses 10 ms after
//                 each copy, the peer of a holding producer that waits for
//                 its consumer before every frame,
//   allocations, allocs_per_frame  heap allocations of the whole process
//                 after the stream's first three frames, in all and per
//                 frame (target 0 per frame).
#include "support/allocation_counter.h"

#include "core/frame_delivery.h"
#include "core/library_state.h"
#include "frames/frame_buffer.h"

#include <tobrix.h>

#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

double ThreadCpuSeconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec + now.tv_nsec * 1e-9;
}

double WallSeconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec + now.tv_nsec * 1e-9;
}

// Bytes per CPU-second of copying `source` into three blocks in turn, the
// way frames rotate through the buffer's slots; with a pause after each copy
// as long as a holding producer's poll, so that each copy starts as cold as
// the producer's copies after its waits.
double MemcpyBytesPerSecond(const std::vector<uint8_t>& source, DWORD pauseMs) {
  std::vector<uint8_t> blocks[3] = {source, source, source};  // faulted in before timing
  const double start = ThreadCpuSeconds();
  size_t copies = 0;
  // At least 20 copies, and without pauses at least 0.2 s of copying.
  while (copies < 20 || (!pauseMs && ThreadCpuSeconds() - start < 0.2)) {
    std::memcpy(blocks[copies % 3].data(), source.data(), source.size());
    benchmark::ClobberMemory();
    ++copies;
    if (pauseMs) Sleep(pauseMs);
  }
  return copies * static_cast<double>(source.size()) / (ThreadCpuSeconds() - start);
}

struct ProducerResult {
  double memcpyRate = 0;
  double pausedMemcpyRate = 0;
  uint64_t frames = 0;  // delivered after the first three
  double cpuSeconds = 0;
  double wallSeconds = 0;
  uint64_t allocations = 0;
};

void BM_FramePath(benchmark::State& state, bool holding, int consumerWaits) {
  static const bool started = [] {
    InitializeCriticalSection(&g_csStreams);
    return true;
  }();
  benchmark::DoNotOptimize(started);

  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  VIDEOINFOHEADER format = {};
  SetupBMIHeader(&format.bmiHeader, width, height, 24, 0);
  std::vector<uint8_t> image(format.bmiHeader.biSizeImage);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);

  // A device stream skips untaken frames; a media-file stream holds.
  StreamData& stream = g_streams[0];
  stream.live = holding ? 0 : 1;
  stream.frameCounter = holding ? 0 : 1;
  stream.duration = holding ? INT64_MAX : 0;
  stream.pFrameBuffer = new FrameBuffer(0, stream.live);

  std::atomic<bool> warm{false}, stop{false}, done{false};
  ProducerResult result;
  std::thread producer([&] {
    result.memcpyRate = MemcpyBytesPerSecond(image, 0);
    if (holding && consumerWaits) result.pausedMemcpyRate = MemcpyBytesPerSecond(image, 10);
    double cpuStart = 0, wallStart = 0;
    uint64_t allocationsStart = 0, delivered = 0;
    while (!stop.load(std::memory_order_relaxed)) {
      FrameData record = {image.data(), &format, 0, 0, static_cast<int64_t>(delivered) * 400000, -1};
      DeliverFrame(&record);
      if (++delivered == 3) {
        allocationsStart = AllocationCount();
        cpuStart = ThreadCpuSeconds();
        wallStart = WallSeconds();
        warm = true;
      }
    }
    result.frames = delivered > 3 ? delivered - 3 : 0;
    result.cpuSeconds = ThreadCpuSeconds() - cpuStart;
    result.wallSeconds = WallSeconds() - wallStart;
    result.allocations = AllocationCount() - allocationsStart;
    done = true;
  });
  // Taking frames lets a holding producer get through its first three; the
  // waiting keeps this thread off the CPU while the producer measures memcpy.
  while (!warm.load()) GetImage(0, 1);

  for (auto _ : state) {
    FrameData* frame = GetImage(0, consumerWaits);
    while (!frame) frame = GetImage(0, consumerWaits);
    benchmark::DoNotOptimize(frame->pImage);
  }

  stop = true;
  while (!done.load()) GetImage(0, 0);
  producer.join();
  delete stream.pFrameBuffer;
  stream.pFrameBuffer = nullptr;

  const double copyRate = result.frames * static_cast<double>(image.size()) / result.cpuSeconds;
  state.counters["taken_fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["delivered_fps"] = result.frames / result.wallSeconds;
  state.counters["copy_GBps"] = copyRate / 1e9;
  state.counters["memcpy_GBps"] = result.memcpyRate / 1e9;
  state.counters["vs_memcpy"] = copyRate / result.memcpyRate;
  if (result.pausedMemcpyRate > 0) state.counters["vs_paused_memcpy"] = copyRate / result.pausedMemcpyRate;
  state.counters["allocations"] = static_cast<double>(result.allocations);
  state.counters["allocs_per_frame"] = result.frames ? static_cast<double>(result.allocations) / result.frames : 0;
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Args({640, 480})->Args({1920, 1080})->Args({3840, 2160});
  b->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
}

}  // namespace

BENCHMARK_CAPTURE(BM_FramePath, skipping/waiting_consumer, false, 1)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_FramePath, skipping/polling_consumer, false, 0)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_FramePath, holding/waiting_consumer, true, 1)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_FramePath, holding/polling_consumer, true, 0)->Apply(Sizes);

BENCHMARK_MAIN();
