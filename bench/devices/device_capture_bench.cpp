// CPU time per frame of a device stream (source -> colour space converter ->
// Video Breakout filter) against converting the same frames with libswscale
// alone. Devices: a 1080p YUY2 virtual camera, and every V4L2 device there
// is (vivid in the v4l2-vm) at 1280x720 YUYV. Rounds alternate ours and the
// peer, the order turning every round; prints min and median of the
// per-round ratios, both sides' thread counts, and the heap allocations per
// frame of ours once it runs.
#include <graphutil/video_input_devices.h>
#include <support/allocation_counter.h>
#include <platform/com_ptr.h>
#include <platform/host.h>
#include <platform/stream_config.h>
#include <tobrix.h>
#include <tobrix/video_breakout.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <dirent.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

int Threads() {
  int n = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(dir)) n += entry->d_name[0] != '.';
    closedir(dir);
  }
  return n;
}

// Frames seen by the breakout callback.
std::mutex g_lock;
std::condition_variable g_seen;
long g_frames = 0;
void OnFrame(FrameData*) {
  std::lock_guard guard(g_lock);
  ++g_frames;
  g_seen.notify_all();
}
void WaitFrames(long count) {
  std::unique_lock guard(g_lock);
  g_seen.wait_for(guard, std::chrono::seconds(60), [&] { return g_frames >= count; });
}

ComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION wanted) {
  ComPtr<IEnumPins> pins;
  filter->EnumPins(pins.put());
  ComPtr<IPin> pin;
  while (pins->Next(1, pin.put(), nullptr) == S_OK) {
    PIN_DIRECTION direction;
    if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == wanted) return pin;
  }
  return nullptr;
}

ComPtr<IBaseFilter> Create(const CLSID& clsid) {
  ComPtr<IBaseFilter> filter;
  CoCreateInstance(clsid, nullptr, 3, IID_IBaseFilter, filter.put_void());
  return filter;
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
  ComPtr<IBaseFilter> source, breakout = Create(CLSID_VideoBreakout), sink = Create(CLSID_NullRenderer);
  if (FAILED(GetVideoInputDevice(index, source.put()))) return s;
  ComPtr<IAMStreamConfig> config = FirstPin(source.get(), PINDIR_OUTPUT).As<IAMStreamConfig>();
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
  s.ready = SUCCEEDED(s.graph->Connect(FirstPin(source.get(), PINDIR_OUTPUT).get(),
                                       FirstPin(breakout.get(), PINDIR_INPUT).get())) &&
            SUCCEEDED(s.graph->Connect(FirstPin(breakout.get(), PINDIR_OUTPUT).get(),
                                       FirstPin(sink.get(), PINDIR_INPUT).get()));
  return s;
}

struct Result {
  double cpuPerFrame;
  int threads;
  double allocationsPerFrame;
};

// Ours: CPU time of the whole process while the stream delivers `frames`
// frames, after a few frames of start-up.
Result RunOurs(Stream& s, long frames) {
  {
    std::lock_guard guard(g_lock);
    g_frames = 0;
  }
  s.control->Run();
  WaitFrames(3);
  const int threads = Threads();  // before counting: listing them allocates
  const double cpu = CpuSeconds();
  const uint64_t allocations = AllocationCount();
  WaitFrames(3 + frames);
  const Result result = {(CpuSeconds() - cpu) / frames, threads,
                         static_cast<double>(AllocationCount() - allocations) / frames};
  s.control->Stop();
  return result;
}

// The peer: libswscale alone on the same YUY2 frames into RGB24 bottom-up.
Result RunPeer(LONG width, LONG height, long frames) {
  std::vector<BYTE> yuy2(static_cast<size_t>(width) * 2 * height);
  DrawTestPattern(MEDIASUBTYPE_YUY2, width, height, 0, yuy2.data(), yuy2.size());
  const int stride = (width * 3 + 3) & ~3;
  std::vector<BYTE> rgb(static_cast<size_t>(stride) * height);
  SwsContext* context = sws_getContext(width, height, AV_PIX_FMT_YUYV422, width, height, AV_PIX_FMT_BGR24,
                                       SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
  const uint8_t* in[4] = {yuy2.data()};
  const int inStride[4] = {width * 2};
  uint8_t* out[4] = {rgb.data() + static_cast<size_t>(stride) * (height - 1)};
  const int outStride[4] = {-stride};
  const double cpu = CpuSeconds();
  for (long i = 0; i < frames; ++i) sws_scale(context, in, inStride, 0, height, out, outStride);
  const Result result = {(CpuSeconds() - cpu) / frames, 1, 0};
  sws_freeContext(context);
  return result;
}

void Bench(const char* label, int index, LONG width, LONG height, long frames, int rounds) {
  Stream s = Build(index, width, height);
  if (!s.ready) {
    std::printf("%s: no %ldx%ld YUY2 stream, skipped\n", label, static_cast<long>(width), static_cast<long>(height));
    return;
  }
  std::vector<double> ratios;
  Result ours{}, peer{};
  double allocations = 0;
  for (int round = 0; round < rounds; ++round) {
    if (round % 2 == 0) {
      ours = RunOurs(s, frames);
      peer = RunPeer(width, height, frames);
    } else {
      peer = RunPeer(width, height, frames);
      ours = RunOurs(s, frames);
    }
    allocations = std::max(allocations, ours.allocationsPerFrame);
    ratios.push_back(ours.cpuPerFrame / peer.cpuPerFrame);
  }
  std::sort(ratios.begin(), ratios.end());
  std::printf("%s %ldx%ld YUY2: ours %.3f ms CPU/frame (%d threads in process), swscale alone %.3f ms (%d thread); "
              "ratio min %.2f median %.2f over %d rounds; heap allocations per frame %.2f\n",
              label, static_cast<long>(width), static_cast<long>(height), ours.cpuPerFrame * 1e3, ours.threads,
              peer.cpuPerFrame * 1e3, peer.threads, ratios.front(), ratios[ratios.size() / 2], rounds, allocations);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  CoInitialize(nullptr);
  unsetenv("TOBRIX_VIRTUAL_CAMERAS");
  const VirtualCameraMode hd = {1920, 1080, 333333};
  HostAddVirtualCamera("Bench Camera", VIRTUAL_CAMERA_YUY2, &hd, 1);
  // The devices before the virtual camera are V4L2 devices.
  char names[32 * 64];
  const int count = GetSourceFilterNames(names, 32, 64);
  for (int k = 0; k + 1 < count; ++k) Bench(names + k * 64, k, 1280, 720, 24, rounds);
  Bench("virtual camera", count - 1, 1920, 1080, 30, rounds);
  CoUninitialize();
  return 0;
}
