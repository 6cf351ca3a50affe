// The frame path of one graph stream: a producer thread delivering RGB24
// frames through DeliverFrame while this thread takes them with GetImage,
// either waiting for each (wait 1, which polls every 3 ms) or polling
// without waiting (wait 0), so that a holding producer never has to wait for
// its consumer. The cost is the producer's CPU time per delivered frame
// (a holding producer's waits for its consumer cost no CPU and do not count;
// everything else on the path does), against the CPU time of a plain memcpy
// of the same frame into three blocks in turn, the way frames rotate through
// the buffer's slots. A holding producer with a waiting consumer is also
// set against a memcpy that pauses 10 ms after each copy: its copies start
// as cold as the producer's after each wait. The target for a holding
// buffer at 1920x1080 and up is ours / memcpy at most 1.5. allocs_per_frame counts the whole process's
// heap allocations after each round's first three frames (target 0).
#include "support/allocation_counter.h"
#include "support/round_runner.h"

#include "core/frame_delivery.h"
#include "core/library_state.h"
#include "core/stream_frame_buffer.h"
#include "frames/frame_buffer.h"

#include <tobrix.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int kWarmFrames = 3;
constexpr DWORD kHoldingPollMs = 10;  // how long a holding producer sleeps between looks at its consumer

struct Case {
  const char* name;
  bool holding;
  int consumerWaits;
};

// About 240 MB of frames a round, between 12 and 60 of them.
int FramesPerRound(size_t frameBytes) {
  return static_cast<int>(std::clamp<size_t>(240'000'000 / frameBytes, 12, 60));
}

// One round of ours: the consumer takes `frames` frames, then the producer
// stops; its CPU time counts from its fourth frame on.
Measure DeliverAndTake(const std::vector<uint8_t>& image, VIDEOINFOHEADER* format, int consumerWaits, int frames) {
  std::atomic<bool> stop{false}, done{false};
  uint64_t delivered = 0, allocations = 0;
  double cpuSeconds = 0, wallSeconds = 0;
  std::thread producer([&] {
    double cpuStart = 0, wallStart = 0;
    uint64_t allocationsStart = 0;
    while (!stop.load(std::memory_order_relaxed)) {
      FrameData record = {const_cast<uint8_t*>(image.data()), format, 0, 0, static_cast<int64_t>(delivered) * 400000,
                          -1};
      DeliverFrame(&record);
      if (++delivered == kWarmFrames) {
        allocationsStart = AllocationCount();
        cpuStart = ThreadCpuSeconds();
        wallStart = WallSeconds();
      }
    }
    cpuSeconds = ThreadCpuSeconds() - cpuStart;
    wallSeconds = WallSeconds() - wallStart;
    allocations = AllocationCount() - allocationsStart;
    done = true;
  });
  const double start = WallSeconds();
  for (int taken = 0; taken < frames;) {
    FrameData* frame = GetImage(0, consumerWaits);
    if (!frame) continue;
    benchmark::DoNotOptimize(frame->pImage[0]);
    ++taken;
  }
  const double takeSeconds = WallSeconds() - start;
  stop = true;
  while (!done.load()) GetImage(0, 0);  // a holding producer may wait for one more take
  producer.join();

  if (delivered <= kWarmFrames) return Failed("the producer delivered only its warm-up frames");
  const double measured = static_cast<double>(delivered - kWarmFrames);
  Measure measure{cpuSeconds, measured};
  measure.figures = {{"allocs_per_frame", allocations / measured},
                     {"delivered_fps", measured / wallSeconds},
                     {"taken_fps", frames / takeSeconds}};
  return measure;
}

// One round of the reference: `copies` copies into three blocks in turn,
// with a pause after each when pauseMs is nonzero; the cost is CPU time.
Measure CopyFrames(const std::vector<uint8_t>& image, std::vector<uint8_t> (&blocks)[3], int copies, DWORD pauseMs) {
  double cpu = 0;
  for (int i = 0; i < copies; ++i) {
    const double start = ThreadCpuSeconds();
    std::memcpy(blocks[i % 3].data(), image.data(), image.size());
    benchmark::ClobberMemory();
    cpu += ThreadCpuSeconds() - start;
    if (pauseMs) Sleep(pauseMs);
  }
  return Measure{cpu, static_cast<double>(copies)};
}

bool RunCase(RoundRunner& runner, const Case& test, int width, int height) {
  VIDEOINFOHEADER format = {};
  SetupBMIHeader(&format.bmiHeader, width, height, 24, 0);
  std::vector<uint8_t> image(format.bmiHeader.biSizeImage);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
  std::vector<uint8_t> blocks[3] = {image, image, image};  // faulted in before any round
  const int frames = FramesPerRound(image.size());

  // A device stream skips untaken frames; a media-file stream holds.
  StreamData& stream = g_streams[0];
  stream.live = test.holding ? 0 : 1;
  stream.frameCounter = test.holding ? 0 : 1;
  stream.duration = test.holding ? INT64_MAX : 0;
  InstallFrameBuffer(stream, std::make_unique<FrameBuffer>(0, stream.live));

  char title[128];
  std::snprintf(title, sizeof title, "frame path %s, %dx%d RGB24", test.name, width, height);
  Comparison comparison{title, "frame"};
  comparison.sides.push_back(
      {"DeliverFrame (producer CPU)", [&] { return DeliverAndTake(image, &format, test.consumerWaits, frames); }});
  const double limit = test.holding && width >= 1920 ? 1.5 : 0;
  comparison.sides.push_back({"memcpy, 3 blocks", [&] { return CopyFrames(image, blocks, frames, 0); }, limit});
  if (test.holding && test.consumerWaits)
    comparison.sides.push_back(
        {"memcpy, paused 10 ms", [&] { return CopyFrames(image, blocks, frames, kHoldingPollMs); }});
  const bool ran = runner.Run(comparison);

  RetireFrameBuffer(stream);
  return ran;
}

}  // namespace

int main(int argc, char** argv) {
  RoundRunner runner;
  if (!runner.ParseArguments(argc, argv)) return 2;
  InitializeCriticalSection(&g_csStreams);
  const Case cases[] = {{"skipping, waiting consumer", false, 1},
                        {"skipping, polling consumer", false, 0},
                        {"holding, waiting consumer", true, 1},
                        {"holding, polling consumer", true, 0}};
  const int sizes[][2] = {{640, 480}, {1920, 1080}, {3840, 2160}};
  for (const Case& test : cases)
    for (const auto& size : sizes) RunCase(runner, test, size[0], size[1]);
  return runner.Finish();
}
