// Decoding a 1080p H.264 file through the graph (source, decoder, Video
// Breakout, null renderer at a high rate) against OpenCV's VideoCapture on
// the same file, in alternating rounds with the order rotated; then 50
// random frame-exact seeks against OpenCV's CAP_PROP_POS_FRAMES seeks, each
// checked against the frame that sequential decoding gives.
#include <platform/dshow.h>
#include <platform/file_source.h>
#include <tobrix/video_breakout.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <opencv2/core/utility.hpp>
#include <opencv2/videoio.hpp>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFrames = 120, kRounds = 7, kSeeks = 50;

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

// FNV-1a over the picture's rows top first, whatever their order in memory.
uint64_t Hash(const uint8_t* image, int rowBytes, int stride, int rows) {
  uint64_t hash = 1469598103934665603ull;
  for (int y = 0; y < rows; ++y) {
    const uint8_t* row = image + static_cast<ptrdiff_t>(stride) * y;
    for (int x = 0; x < rowBytes; ++x) hash = (hash ^ row[x]) * 1099511628211ull;
  }
  return hash;
}

void WriteClip(const std::string& path) {
  av_log_set_level(AV_LOG_ERROR);
  AVFormatContext* muxer = nullptr;
  avformat_alloc_output_context2(&muxer, nullptr, "mp4", path.c_str());
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  AVStream* stream = avformat_new_stream(muxer, nullptr);
  AVCodecContext* c = avcodec_alloc_context3(codec);
  c->width = kWidth;
  c->height = kHeight;
  c->time_base = {1, 30};
  c->framerate = {30, 1};
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->gop_size = 30;
  c->max_b_frames = 2;
  c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_opt_set(c->priv_data, "preset", "ultrafast", 0);
  av_opt_set(c->priv_data, "tune", "zerolatency", 0);
  av_opt_set(c->priv_data, "x264-params", "bframes=2:sync-lookahead=0:rc-lookahead=0", 0);
  avcodec_open2(c, codec, nullptr);
  avcodec_parameters_from_context(stream->codecpar, c);
  stream->time_base = c->time_base;
  avio_open(&muxer->pb, path.c_str(), AVIO_FLAG_WRITE);
  if (avformat_write_header(muxer, nullptr) < 0) std::printf("cannot write %s\n", path.c_str());
  AVFrame* frame = av_frame_alloc();
  frame->format = c->pix_fmt;
  frame->width = kWidth;
  frame->height = kHeight;
  av_frame_get_buffer(frame, 0);
  AVPacket* packet = av_packet_alloc();
  auto drain = [&] {
    while (avcodec_receive_packet(c, packet) == 0) {
      av_packet_rescale_ts(packet, c->time_base, stream->time_base);
      packet->stream_index = 0;
      av_interleaved_write_frame(muxer, packet);
    }
  };
  for (int i = 0; i < kFrames; ++i) {
    av_frame_make_writable(frame);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) frame->data[0][y * frame->linesize[0] + x] = static_cast<uint8_t>(x / 4 + y / 3 + i * 3);
    for (int p = 1; p < 3; ++p)
      for (int y = 0; y < kHeight / 2; ++y)
        for (int x = 0; x < kWidth / 2; ++x)
          frame->data[p][y * frame->linesize[p] + x] = static_cast<uint8_t>(128 + ((x + y * p + i) & 63));
    frame->pts = i;
    avcodec_send_frame(c, frame);
    drain();
  }
  avcodec_send_frame(c, nullptr);
  drain();
  av_write_trailer(muxer);
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&c);
  avio_closep(&muxer->pb);
  avformat_free_context(muxer);
}

// What the breakout callback saw.
struct Seen {
  std::mutex mutex;
  std::condition_variable changed;
  int frames = 0;
  uint64_t firstHash = 0;
};
Seen g_seen;

void Count(FrameData* frame) {
  const BITMAPINFOHEADER& bih = frame->pFormat->bmiHeader;
  const int stride = (bih.biWidth * 3 + 3) & ~3;
  std::lock_guard guard(g_seen.mutex);
  if (g_seen.frames == 0)  // bottom-up: the top row is the last in memory
    g_seen.firstHash = Hash(frame->pImage + static_cast<ptrdiff_t>(stride) * (bih.biHeight - 1), bih.biWidth * 3,
                            -stride, bih.biHeight);
  ++g_seen.frames;
  g_seen.changed.notify_all();
}

void ResetSeen() {
  std::lock_guard guard(g_seen.mutex);
  g_seen.frames = 0;
}

bool WaitFrames(int count) {
  std::unique_lock guard(g_seen.mutex);
  return g_seen.changed.wait_for(guard, std::chrono::seconds(60), [&] { return g_seen.frames >= count; });
}

struct Graph {
  explicit Graph(const std::string& path) {
    CoInitialize(nullptr);
    CoCreateInstance(CLSID_FilterGraph, nullptr, 3, IID_IGraphBuilder, reinterpret_cast<void**>(&graph));
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking));
    const std::u16string name(path.begin(), path.end());
    IBaseFilter *source = nullptr, *breakout = nullptr, *renderer = nullptr;
    graph->AddSourceFilter(name.c_str(), name.c_str(), &source);
    CoCreateInstance(CLSID_VideoBreakout, nullptr, 3, IID_IBaseFilter, reinterpret_cast<void**>(&breakout));
    CoCreateInstance(CLSID_NullRenderer, nullptr, 3, IID_IBaseFilter, reinterpret_cast<void**>(&renderer));
    graph->AddFilter(breakout, u"Video Breakout");
    graph->AddFilter(renderer, u"Empty Sink");
    ok = SUCCEEDED(ConnectFirst(source, breakout)) && SUCCEEDED(ConnectFirst(breakout, renderer));
    IVideoBreakout* bound = nullptr;
    breakout->QueryInterface(IID_IVideoBreakout, reinterpret_cast<void**>(&bound));
    bound->SetBreakoutFunction(&Count, 0, 0);
    bound->Release();
    source->Release();
    breakout->Release();
    renderer->Release();
    seeking->SetTimeFormat(&TIME_FORMAT_FRAME);
    seeking->SetRate(1e6);
  }
  ~Graph() {
    control->Stop();
    seeking->Release();
    control->Release();
    graph->Release();
    CoUninitialize();
  }
  HRESULT ConnectFirst(IBaseFilter* up, IBaseFilter* down) {
    IPin *out = Pin(up, PINDIR_OUTPUT), *in = Pin(down, PINDIR_INPUT);
    HRESULT hr = out && in ? graph->Connect(out, in) : E_FAIL;
    if (out) out->Release();
    if (in) in->Release();
    return hr;
  }
  static IPin* Pin(IBaseFilter* filter, PIN_DIRECTION direction) {
    IEnumPins* pins = nullptr;
    filter->EnumPins(&pins);
    IPin* pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
      PIN_DIRECTION own;
      pin->QueryDirection(&own);
      if (own == direction) break;
      pin->Release();
      pin = nullptr;
    }
    pins->Release();
    return pin;
  }
  // Pauses (the renderer holds one frame), moves to `frame` and runs.
  void PlayFrom(LONGLONG frame) {
    control->Pause();
    OAFilterState state;
    control->GetState(10000, &state);
    ResetSeen();
    LONGLONG stop = kFrames;
    seeking->SetPositions(&frame, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning);
    control->Run();
  }
  IGraphBuilder* graph = nullptr;
  IMediaControl* control = nullptr;
  IMediaSeeking* seeking = nullptr;
  bool ok = false;
};

double OursPlayAll(Graph& graph) {
  const double start = Now();
  graph.PlayFrom(0);
  if (!WaitFrames(kFrames)) std::printf("the graph delivered %d frames of %d\n", g_seen.frames, kFrames);
  return Now() - start;
}

// Like ours, a capture opened once and moved back to the start.
double OpenCvPlayAll(cv::VideoCapture& capture) {
  const double start = Now();
  capture.set(cv::CAP_PROP_POS_FRAMES, 0);
  cv::Mat image;
  int frames = 0;
  while (capture.read(image)) ++frames;
  if (frames != kFrames) std::printf("OpenCV read %d frames of %d\n", frames, kFrames);
  return Now() - start;
}

void Report(const char* what, std::vector<double> ratios) {
  std::sort(ratios.begin(), ratios.end());
  std::printf("%s: ours/OpenCV time ratio min %.3f median %.3f (below 1: ours faster)\n", what, ratios.front(),
              ratios[ratios.size() / 2]);
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  const std::string path = (std::filesystem::temp_directory_path() / "tobrix-bench-1080p.mp4").string();
  WriteClip(path);
  const int ourThreads = std::min(UsableCores(), 16);
  std::printf("1080p H.264, %d frames; threads: ours %d (decoder frame threads), OpenCV %d (its FFmpeg capture)\n",
              kFrames, ourThreads, cv::getNumberOfCPUs());

  // The frames as sequential decoding gives them, top row first.
  std::vector<uint64_t> reference;
  {
    cv::VideoCapture capture(path, cv::CAP_FFMPEG);
    cv::Mat image;
    while (capture.read(image))
      reference.push_back(Hash(image.data, image.cols * 3, static_cast<int>(image.step), image.rows));
  }

  Graph graph(path);
  if (!graph.ok || reference.size() != kFrames) {
    std::printf("cannot build the graph or read the clip\n");
    return 1;
  }
  cv::VideoCapture sequential(path, cv::CAP_FFMPEG);
  std::vector<double> ratios;
  for (int round = 0; round < kRounds; ++round) {
    double ours = 0, theirs = 0;
    if (round % 2 == 0) {
      ours = OursPlayAll(graph);
      theirs = OpenCvPlayAll(sequential);
    } else {
      theirs = OpenCvPlayAll(sequential);
      ours = OursPlayAll(graph);
    }
    std::printf("round %d: ours %.1f fps, OpenCV %.1f fps\n", round, kFrames / ours, kFrames / theirs);
    ratios.push_back(ours / theirs);
  }
  Report("sequential decoding", ratios);

  std::mt19937 random(2026);
  std::vector<int> targets(kSeeks);
  for (int& target : targets) target = static_cast<int>(random() % kFrames);
  cv::VideoCapture capture(path, cv::CAP_FFMPEG);
  int oursRight = 0, theirsRight = 0;
  double oursTime = 0, theirsTime = 0;
  std::vector<double> seekRatios;
  for (int i = 0; i < kSeeks; ++i) {
    const int target = targets[i];
    double ours = 0, theirs = 0;
    auto runOurs = [&] {
      const double start = Now();
      graph.PlayFrom(target);
      WaitFrames(1);
      ours = Now() - start;
      std::lock_guard guard(g_seen.mutex);
      oursRight += g_seen.firstHash == reference[target];
    };
    auto runTheirs = [&] {
      const double start = Now();
      capture.set(cv::CAP_PROP_POS_FRAMES, target);
      cv::Mat image;
      capture.read(image);
      theirs = Now() - start;
      theirsRight += !image.empty() && Hash(image.data, image.cols * 3, static_cast<int>(image.step), image.rows) ==
                                          reference[target];
    };
    if (i % 2 == 0) {
      runOurs();
      runTheirs();
    } else {
      runTheirs();
      runOurs();
    }
    oursTime += ours;
    theirsTime += theirs;
    seekRatios.push_back(ours / theirs);
  }
  std::filesystem::remove(path);
  std::printf("%d random seeks: ours %.1f ms each, %d right; OpenCV %.1f ms each, %d right\n", kSeeks,
              1000 * oursTime / kSeeks, oursRight, 1000 * theirsTime / kSeeks, theirsRight);
  Report("seek to a frame and read it", seekRatios);
  return 0;
}
