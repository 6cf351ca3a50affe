// Ten live streams at once through the whole library: 8 virtual cameras at
// 640x480 and 2 at 1920x1080, 30 frames a second each, frames taken with
// GetImage on one thread. Reports the frames delivered to the host against
// those the cameras produced into the library, and the process's CPU time
// per delivered frame against a memcpy of the same frames' bytes.
#include "support/round_runner.h"

#include <platform/host.h>
#include <tobrix.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct CameraSpec {
  LONG width;
  LONG height;
  int count;
};

constexpr CameraSpec kCameras[] = {{640, 480, 8}, {1920, 1080, 2}};
constexpr REFERENCE_TIME kFrameTime = 333333;
constexpr double kRoundSeconds = 1.0;

size_t FrameBytes(LONG width, LONG height) {
  return ((static_cast<size_t>(width) * 3 + 3) & ~size_t{3}) * static_cast<size_t>(height);
}

struct Streams {
  std::vector<int> indexes;
  std::vector<size_t> bytes;  // per stream
  std::vector<int64_t> lastNumber;  // of the frame taken last
};

bool StartStreams(Streams* streams) {
  if (!InitTOBRIX(nullptr, nullptr)) return false;
  int device = 0;
  for (const CameraSpec& spec : kCameras) {
    const VirtualCameraMode mode{spec.width, spec.height, kFrameTime};
    for (int i = 0; i < spec.count; ++i, ++device) {
      const std::string name = "Bench Camera " + std::to_string(device);
      if (!HostAddVirtualCamera(name.c_str(), VIRTUAL_CAMERA_RGB24, &mode, 1) || !InitVideo(device, device))
        return false;
      streams->indexes.push_back(device);
      streams->bytes.push_back(FrameBytes(spec.width, spec.height));
      streams->lastNumber.push_back(-1);
    }
  }
  return PlayVideo() == 1;
}

int64_t ProducedFrames(const Streams& streams) {
  int64_t produced = 0;
  for (int index : streams.indexes) produced += GetFrame(index);
  return produced;
}

}  // namespace

int main(int argc, char** argv) {
  RoundRunner runner;
  if (!runner.ParseArguments(argc, argv)) return 2;
  Streams streams;
  if (!StartStreams(&streams)) {
    std::fprintf(stderr, "streams_bench: the camera streams did not start\n");
    return 1;
  }

  Comparison delivery{"GetImage from 8 cameras at 640x480 and 2 at 1920x1080, 30 fps each", "frame"};
  // The bytes one delivered frame stands for, in the mix the streams deliver.
  std::vector<size_t> deliveredMix;
  delivery.sides.push_back({"InitVideo/PlayVideo/GetImage", [&] {
    // Frames produced before the round are not counted as delivered in it.
    std::vector<int64_t> firstNumber;
    for (int index : streams.indexes) firstNumber.push_back(GetFrame(index));
    const int64_t producedBefore = ProducedFrames(streams);
    const double cpuBefore = ProcessCpuSeconds();
    const double start = WallSeconds();
    double delivered = 0;
    deliveredMix.clear();
    while (WallSeconds() - start < kRoundSeconds) {
      bool any = false;
      for (size_t s = 0; s < streams.indexes.size(); ++s) {
        const FrameData* frame = GetImage(streams.indexes[s], 0);
        if (!frame || frame->frameNumber == streams.lastNumber[s]) continue;
        streams.lastNumber[s] = frame->frameNumber;
        if (frame->frameNumber < firstNumber[s]) continue;
        benchmark::DoNotOptimize(frame->pImage[0]);
        deliveredMix.push_back(streams.bytes[s]);
        delivered += 1;
        any = true;
      }
      if (!any) Sleep(1);
    }
    const double wall = WallSeconds() - start;
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    const double produced = static_cast<double>(ProducedFrames(streams) - producedBefore);
    if (delivered == 0) return Failed("no frame delivered");
    return Measure{cpu,
                   delivered,
                   {{"delivered fps", delivered / wall},
                    {"produced fps", produced / wall},
                    {"delivered / produced", produced > 0 ? delivered / produced : 0}}};
  }});
  std::vector<uint8_t> source(FrameBytes(1920, 1080), 0x5A), target(source.size());
  delivery.sides.push_back({"memcpy of the delivered frames' bytes",
                            [&] {
                              if (deliveredMix.empty()) return Failed("no frames to copy");
                              const double cpuBefore = ThreadCpuSeconds();
                              for (size_t bytes : deliveredMix) {
                                std::memcpy(target.data(), source.data(), bytes);
                                benchmark::ClobberMemory();
                              }
                              return Measure{ThreadCpuSeconds() - cpuBefore,
                                             static_cast<double>(deliveredMix.size())};
                            },
                            0});
  runner.Run(delivery);

  StopVideoAndWait(-1);
  CloseTOBRIX();
  HostRemoveVirtualCameras();
  return runner.Finish();
}
