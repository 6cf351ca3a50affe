// CPU time per frame of a device stream (source -> colour space converter ->
// Video Breakout filter) against converting the same frames with libswscale
// alone, on the rounds runner. Devices: a 1080p YUY2 virtual camera, and
// every V4L2 device there is (vivid in the v4l2-vm) at 1280x720 YUYV. Ours
// also reports its heap allocations per frame once it runs.
#include <graphutil/video_input_devices.h>
#include <platform/com_ptr.h>
#include <platform/host.h>
#include <platform/stream_config.h>
#include <tobrix.h>
#include <tobrix/video_breakout.h>

#include "support/allocation_counter.h"
#include "support/graph_parts.h"
#include "support/round_runner.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Frames seen by the breakout callback.
std::mutex g_lock;
std::condition_variable g_seen;
long g_frames = 0;
void OnFrame(FrameData* frame) {
  if (!frame->pImage) return;  // the end, a flush or a new segment
  std::lock_guard guard(g_lock);
  ++g_frames;
  g_seen.notify_all();
}
bool WaitFrames(long count) {
  std::unique_lock guard(g_lock);
  return g_seen.wait_for(guard, std::chrono::seconds(60), [&] { return g_frames >= count; });
}

struct Stream {
  ComPtr<IGraphBuilder> graph;
  ComPtr<IMediaControl> control;
  bool ready = false;
};

// Device `index` at the size, YUY2, through the converter into the breakout.
Stream Build(int index, LONG width, LONG height) {
  Stream s;
  CoCreateInstance(CLSID_FilterGraph, nullptr, 3, IID_IGraphBuilder, s.graph.put_void());
  s.control = s.graph.As<IMediaControl>();
  ComPtr<IBaseFilter> source, breakout = bench::CreateFilter(CLSID_VideoBreakout),
                              sink = bench::CreateFilter(CLSID_NullRenderer);
  if (FAILED(GetVideoInputDevice(index, source.put()))) return s;
  ComPtr<IAMStreamConfig> config = bench::FirstPin(source.get(), PINDIR_OUTPUT).As<IAMStreamConfig>();
  int count = 0, size = 0;
  config->GetNumberOfCapabilities(&count, &size);
  bool set = false;
  for (int i = 0; i < count && !set; ++i) {
    AM_MEDIA_TYPE* type = nullptr;
    VIDEO_STREAM_CONFIG_CAPS caps;
    if (config->GetStreamCaps(i, &type, reinterpret_cast<BYTE*>(&caps)) != S_OK) continue;
    const BITMAPINFOHEADER& bih = reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat)->bmiHeader;
    if (type->subtype == MEDIASUBTYPE_YUY2 && bih.biWidth == width && bih.biHeight == height)
      set = SUCCEEDED(config->SetFormat(type));
    DeleteMediaType(type);
  }
  if (!set) return s;
  s.graph->AddFilter(source.get(), u"Video Source");
  s.graph->AddFilter(breakout.get(), u"Video Breakout");
  s.graph->AddFilter(sink.get(), u"Empty Sink");
  breakout.As<IVideoBreakout>()->SetBreakoutFunction(&OnFrame, 0, 0);
  s.ready = SUCCEEDED(s.graph->Connect(bench::FirstPin(source.get(), PINDIR_OUTPUT).get(),
                                       bench::FirstPin(breakout.get(), PINDIR_INPUT).get())) &&
            SUCCEEDED(s.graph->Connect(bench::FirstPin(breakout.get(), PINDIR_OUTPUT).get(),
                                       bench::FirstPin(sink.get(), PINDIR_INPUT).get()));
  return s;
}

constexpr long kStartFrames = 3;  // delivered before the count starts

// Ours: CPU time of the whole process while the stream delivers `frames`
// frames, after a few frames of start-up.
Measure RunOurs(Stream& s, long frames) {
  {
    std::lock_guard guard(g_lock);
    g_frames = 0;
  }
  if (FAILED(s.control->Run())) return Failed("the graph does not run");
  bool delivered = WaitFrames(kStartFrames);
  const double cpu = ProcessCpuSeconds();
  const uint64_t allocations = AllocationCount();
  delivered = delivered && WaitFrames(kStartFrames + frames);
  Measure measure{ProcessCpuSeconds() - cpu, static_cast<double>(frames)};
  measure.figures = {{"heap allocations per frame", static_cast<double>(AllocationCount() - allocations) / frames}};
  s.control->Stop();
  return delivered ? measure : Failed("the stream stopped delivering frames");
}

// The peer: libswscale alone on the same YUY2 frames into RGB24 bottom-up.
Measure RunPeer(LONG width, LONG height, long frames) {
  std::vector<BYTE> yuy2(static_cast<size_t>(width) * 2 * height);
  DrawTestPattern(MEDIASUBTYPE_YUY2, width, height, 0, yuy2.data(), yuy2.size());
  const int stride = (width * 3 + 3) & ~3;
  std::vector<BYTE> rgb(static_cast<size_t>(stride) * height);
  SwsContext* context = sws_getContext(width, height, AV_PIX_FMT_YUYV422, width, height, AV_PIX_FMT_BGR24,
                                       SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
  if (!context) return Failed("libswscale has no YUYV to BGR24 conversion");
  const uint8_t* in[4] = {yuy2.data()};
  const int inStride[4] = {width * 2};
  uint8_t* out[4] = {rgb.data() + static_cast<size_t>(stride) * (height - 1)};
  const int outStride[4] = {-stride};
  const double cpu = ProcessCpuSeconds();
  for (long i = 0; i < frames; ++i) sws_scale(context, in, inStride, 0, height, out, outStride);
  const Measure measure{ProcessCpuSeconds() - cpu, static_cast<double>(frames)};
  sws_freeContext(context);
  return measure;
}

// Live streams run in real time, so fewer rounds than the runner's default.
constexpr int kDeviceRounds = 5;

void Bench(RoundRunner& runner, const std::string& label, int index, LONG width, LONG height, long frames) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  Stream s = Build(index, width, height);
  if (!s.ready) {
    std::printf("%s: no %s YUY2 stream, skipped\n", label.c_str(), size.c_str());
    return;
  }
  Comparison comparison{label + " " + size + " YUY2 to RGB24, " + std::to_string(frames) + " frames a round, CPU time",
                        "frame"};
  comparison.rounds = kDeviceRounds;
  comparison.sides.push_back({"source + converter + breakout", [&] { return RunOurs(s, frames); }});
  comparison.sides.push_back({"libswscale alone", [&] { return RunPeer(width, height, frames); }});
  runner.Run(comparison);
}

}  // namespace

int main(int argc, char** argv) {
  RoundRunner runner;
  if (!runner.ParseArguments(argc, argv)) return 2;
  CoInitialize(nullptr);
  unsetenv("TOBRIX_VIRTUAL_CAMERAS");
  const VirtualCameraMode hd = {1920, 1080, 333333};
  HostAddVirtualCamera("Bench Camera", VIRTUAL_CAMERA_YUY2, &hd, 1);
  // The devices before the virtual camera are V4L2 devices.
  char names[32 * 64];
  const int count = GetSourceFilterNames(names, 32, 64);
  for (int k = 0; k + 1 < count; ++k) Bench(runner, names + k * 64, k, 1280, 720, 24);
  Bench(runner, "virtual camera", count - 1, 1920, 1080, 30);
  CoUninitialize();
  return runner.Finish();
}
