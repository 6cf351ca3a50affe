// A host taking every frame through the exported calls, against the peers
// that do the same work in the same run:
// - 320x240 MJPEG and raw I420: the media-file road (InitVideo of an MKV,
//   GetImage waiting) against the AVI-file road (InitVideo2 of an AVI of the
//   same pictures) and OpenCV's VideoCapture on the MKV, at 3 cores;
// - 1080p H.264 and raw I420: the media-file road against a bare libavcodec
//   + libswscale loop to the same bottom-up 24-bit picture, at 1, 3 and 8
//   cores;
// - 1, 8 and 32 H.264 file streams at once, a host thread for each, against
//   as many VideoCapture readers on as many threads: total frames a second;
// - the latency of a GetImage waiting on a device stream, from the start of
//   a frame's delivery, against a bare condition-variable handoff;
// - 32 streams stopped with StopVideo until *done.
// Every side of a comparison runs on the same cores, set before the round
// (the threads a round starts inherit them).
#include "support/round_runner.h"

#include <core/frame_delivery.h>
#include <core/library_state.h>
#include <core/stream_frame_buffer.h>
#include <platform/host.h>
#include <tobrix.h>

#include "codecs/decoder_thread_budget.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/videoio.hpp>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Pins the calling thread, and the threads it starts from now on, to the
// first `cores` cores the process may run on, until it goes.
class Cores {
 public:
  explicit Cores(int cores) {
    sched_getaffinity(0, sizeof saved_, &saved_);
    cpu_set_t some;
    CPU_ZERO(&some);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu)
      if (CPU_ISSET(cpu, &saved_)) CPU_SET(cpu, &some), ++taken;
    sched_setaffinity(0, sizeof some, &some);
  }
  ~Cores() { sched_setaffinity(0, sizeof saved_, &saved_); }
  Cores(const Cores&) = delete;
  Cores& operator=(const Cores&) = delete;

 private:
  cpu_set_t saved_;
};

int AllowedCoreCount() {
  cpu_set_t set;
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

bool Ffmpeg(const std::string& arguments) {
  const std::string command = "ffmpeg -loglevel error -y " + arguments;
  return std::system(command.c_str()) == 0;
}

std::u16string Wide(const std::string& path) { return std::u16string(path.begin(), path.end()); }
const unsigned short* AsPath(const std::u16string& path) {
  return reinterpret_cast<const unsigned short*>(path.c_str());
}

// The media-file road: the file set up and played as stream 0, every frame
// taken with a waiting GetImage until the library reports the end.
Measure MediaFileRoad(const std::string& path, int frames) {
  const std::u16string wide = Wide(path);
  if (!InitVideo(0, AsPath(wide), 0)) return Failed("InitVideo refused " + path);
  const double start = WallSeconds();
  if (!PlayVideo()) return Failed("PlayVideo failed");
  AviSetRate(1e6);
  int taken = 0;
  while (const FrameData* frame = GetImage(0, 1)) {
    benchmark::DoNotOptimize(frame->pImage[0]);
    ++taken;
  }
  const double seconds = WallSeconds() - start;
  StopVideoAndWait(-1);
  if (taken != frames) return Failed("took " + std::to_string(taken) + " frames of " + std::to_string(frames));
  return Measure{seconds, static_cast<double>(taken)};
}

// The AVI-file road: GetImage reads and decodes each frame itself.
Measure AviFileRoad(const std::string& path, int frames) {
  if (!InitVideo2(0, path.c_str(), 0) || !PlayVideo()) return Failed("cannot play " + path);
  const double start = WallSeconds();
  for (int i = 0; i < frames; ++i) {
    const FrameData* frame = GetImage(0, 0);
    if (!frame) return Failed("no frame " + std::to_string(i));
    benchmark::DoNotOptimize(frame->pImage[0]);
  }
  const double seconds = WallSeconds() - start;
  StopVideoAndWait(-1);
  return Measure{seconds, static_cast<double>(frames)};
}

Measure OpenCvRead(const std::string& path, int frames) {
  cv::VideoCapture capture(path, cv::CAP_FFMPEG);
  if (!capture.isOpened()) return Failed("OpenCV cannot open " + path);
  const double start = WallSeconds();
  cv::Mat image;
  int taken = 0;
  while (capture.read(image)) {
    benchmark::DoNotOptimize(image.data);
    ++taken;
  }
  const double seconds = WallSeconds() - start;
  if (taken != frames) return Failed("OpenCV read " + std::to_string(taken) + " frames");
  return Measure{seconds, static_cast<double>(taken)};
}

// Decoding as a program of its own would: libavformat packets into a
// libavcodec decoder with threads on every usable core, each picture turned
// by libswscale into a bottom-up 24-bit picture with rows of four bytes.
Measure BareFfmpegLoop(const std::string& path, int frames) {
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return Failed("cannot open " + path);
  avformat_find_stream_info(format, nullptr);
  const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const AVCodec* codec = avcodec_find_decoder(format->streams[index]->codecpar->codec_id);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(context, format->streams[index]->codecpar);
  context->thread_count = std::min(AllowedCoreCount(), 16);
  context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  avcodec_open2(context, codec, nullptr);
  const int width = context->width, height = context->height;
  const int stride = (width * 3 + 3) & ~3;
  std::vector<uint8_t> picture(static_cast<size_t>(stride) * height);
  SwsContext* scaler = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int decoded = 0;
  const double start = WallSeconds();
  const auto drain = [&] {
    while (avcodec_receive_frame(context, frame) == 0) {
      scaler = sws_getCachedContext(scaler, width, height, static_cast<AVPixelFormat>(frame->format), width, height,
                                    AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
      uint8_t* rows[4] = {picture.data() + static_cast<size_t>(stride) * (height - 1)};
      int strides[4] = {-stride};
      sws_scale(scaler, frame->data, frame->linesize, 0, height, rows, strides);
      benchmark::DoNotOptimize(picture[0]);
      ++decoded;
      av_frame_unref(frame);
    }
  };
  while (av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == index && avcodec_send_packet(context, packet) >= 0) drain();
    av_packet_unref(packet);
  }
  avcodec_send_packet(context, nullptr);
  drain();
  const double seconds = WallSeconds() - start;
  sws_freeContext(scaler);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  avformat_close_input(&format);
  if (decoded != frames) return Failed("the loop decoded " + std::to_string(decoded) + " frames");
  return Measure{seconds, static_cast<double>(frames)};
}

// N file streams at once, a host thread taking each one's frames.
Measure ManyMediaFileStreams(const std::string& path, int streams, int frames) {
  const std::u16string wide = Wide(path);
  for (int i = 0; i < streams; ++i)
    if (!InitVideo(i, AsPath(wide), i)) return Failed("InitVideo refused stream " + std::to_string(i));
  std::atomic<int> taken{0};
  // The decoders take their threads again as they start: what they hold
  // once every stream has handed its first frame.
  std::atomic<int> started{0};
  DecoderThreadUse use{};
  const double start = WallSeconds();
  if (!PlayVideo()) return Failed("PlayVideo failed");
  AviSetRate(1e6);
  std::vector<std::thread> hosts;
  for (int i = 0; i < streams; ++i)
    hosts.emplace_back([i, streams, &taken, &started, &use] {
      bool first = true;
      while (const FrameData* frame = GetImage(i, 1)) {
        benchmark::DoNotOptimize(frame->pImage[0]);
        ++taken;
        if (std::exchange(first, false) && ++started == streams) use = DecoderThreadsInUse();
      }
    });
  for (std::thread& host : hosts) host.join();
  const double seconds = WallSeconds() - start;
  StopVideoAndWait(-1);
  if (taken != streams * frames) return Failed("took " + std::to_string(taken.load()) + " frames");
  Measure measure{seconds, static_cast<double>(taken.load())};
  measure.figures = {{"total frames/s", taken / seconds}, {"decoder threads asked", use.threads},
                     {"decoders holding them", use.decoders}};
  return measure;
}

Measure ManyOpenCvReaders(const std::string& path, int readers, int frames) {
  std::atomic<int> taken{0};
  std::vector<cv::VideoCapture> captures(readers);
  for (cv::VideoCapture& capture : captures)
    if (!capture.open(path, cv::CAP_FFMPEG)) return Failed("OpenCV cannot open " + path);
  const double start = WallSeconds();
  std::vector<std::thread> threads;
  for (cv::VideoCapture& capture : captures)
    threads.emplace_back([&capture, &taken] {
      cv::Mat image;
      while (capture.read(image)) {
        benchmark::DoNotOptimize(image.data);
        ++taken;
      }
    });
  for (std::thread& thread : threads) thread.join();
  const double seconds = WallSeconds() - start;
  if (taken != readers * frames) return Failed("OpenCV read " + std::to_string(taken.load()) + " frames");
  Measure measure{seconds, static_cast<double>(taken.load())};
  measure.figures = {{"total frames/s", taken / seconds}};
  return measure;
}

// Median of a round's latencies, in microseconds.
double MedianMicroseconds(std::vector<double> seconds) {
  std::sort(seconds.begin(), seconds.end());
  return seconds[seconds.size() / 2] * 1e6;
}

constexpr int kLatencyFrames = 200;
constexpr int kLatencyStream = 5;

// Hands kLatencyFrames frames from a thread of their own to this one, each
// once this thread waits for it: `deliver(i)` hands frame i on, `take(i)`
// waits for it (false when it does not come). Their figures: the time from
// each delivery's start to the return of its take.
Measure HandoffLatency(const std::function<void(int)>& deliver, const std::function<bool(int)>& take) {
  std::atomic<double> began{0};
  std::atomic<int> waiting{0};
  std::vector<double> latencies;
  std::thread producer([&] {
    for (int i = 0; i < kLatencyFrames; ++i) {
      // Paced so that the host is waiting when the frame comes.
      while (waiting.load() <= i) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::microseconds(300));
      began = WallSeconds();
      deliver(i);
    }
  });
  for (int i = 0; i < kLatencyFrames; ++i) {
    ++waiting;
    if (!take(i)) {
      waiting = kLatencyFrames;  // the producer hands the rest to nobody
      break;
    }
    latencies.push_back(WallSeconds() - began.load());
  }
  producer.join();
  if (latencies.size() != kLatencyFrames) return Failed("a frame did not come");
  double total = 0;
  for (double latency : latencies) total += latency;
  Measure measure{total, static_cast<double>(latencies.size())};
  measure.figures = {{"median latency us", MedianMicroseconds(latencies)}};
  return measure;
}

// A device stream's delivery as the Video Breakout filter makes it, while
// the host waits in GetImage.
Measure DeviceFrameLatency() {
  StreamData& stream = g_streams[kLatencyStream];
  stream.inUse = 1;
  stream.live = 1;
  // Set up as InitVideo sets a stream up: the stop of the streams measured
  // before left it awaiting a segment that no filter of its tells of here.
  stream.awaitingSegment = false;
  FrameCounter(stream).store(1);
  InstallFrameBuffer(stream, std::make_unique<FrameBuffer>(0, 1));
  std::vector<uint8_t> image(320 * 240 * 3, 0x40);
  VIDEOINFOHEADER format{};
  format.bmiHeader.biWidth = 320;
  format.bmiHeader.biHeight = 240;
  format.bmiHeader.biBitCount = 24;
  format.bmiHeader.biSizeImage = static_cast<DWORD>(image.size());
  const Measure measure = HandoffLatency(
      [&](int) {
        FrameData record{};
        record.pImage = image.data();
        record.pFormat = &format;
        record.iSource = kLatencyStream;
        record.frameNumber = -1;
        DeliverFrame(&record);
      },
      [](int) { return GetImage(kLatencyStream, 1) != nullptr; });
  RetireFrameBuffer(stream);
  stream.inUse = 0;
  return measure;
}

// The same handoff with nothing but a mutex and a condition variable.
Measure ConditionVariableLatency() {
  std::mutex lock;
  std::condition_variable ready;
  int published = 0;
  return HandoffLatency(
      [&](int) {
        {
          std::lock_guard guard(lock);
          ++published;
        }
        ready.notify_all();
      },
      [&](int i) {
        std::unique_lock guard(lock);
        ready.wait(guard, [&] { return published > i; });
        return true;
      });
}

// 16 virtual cameras and 16 file streams whose producers wait for the host
// to take a frame: the time from StopVideo to *done turning 1.
Measure StopOf32Streams(const std::string& file, bool waitingStop) {
  const std::u16string wide = Wide(file);
  for (int i = 0; i < 16; ++i)
    if (!InitVideo(i, i)) return Failed("InitVideo refused camera " + std::to_string(i));
  for (int i = 16; i < 32; ++i)
    if (!InitVideo(i, AsPath(wide), i)) return Failed("InitVideo refused file stream " + std::to_string(i));
  if (!PlayVideo()) return Failed("PlayVideo failed");
  for (int i = 0; i < 32; ++i)
    if (!GetImage(i, 1)) return Failed("no frame on stream " + std::to_string(i));
  const double start = WallSeconds();
  if (waitingStop) {
    if (!StopVideoAndWait(-1)) return Failed("the streams did not stop");
  } else {
    int done = 0;
    StopVideo(&done);
    while (std::atomic_ref<int>(done).load() == 0) std::this_thread::yield();
    if (done != 1) return Failed("the streams did not stop");
  }
  const double seconds = WallSeconds() - start;
  Measure measure{seconds, 1};
  measure.figures = {{"stop ms", seconds * 1e3}};
  return measure;
}

}  // namespace

int main(int argc, char** argv) {
  RoundRunner runner;
  if (!runner.ParseArguments(argc, argv)) return 2;
  const fs::path dir = fs::temp_directory_path() / "tobrix-host-road-bench";
  fs::create_directories(dir);
  const auto file = [&](const char* name) { return (dir / name).string(); };
  constexpr int kSmallFrames = 3000, kLargeFrames = 120, kManyFrames = 240;
  const std::string small = "-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v " + std::to_string(kSmallFrames);
  const std::string large = "-f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v " + std::to_string(kLargeFrames);
  const std::string many = "-f lavfi -i testsrc2=size=640x360:rate=25 -frames:v " + std::to_string(kManyFrames);
  if (!Ffmpeg(small + " -c:v mjpeg -q:v 3 " + file("small-mjpeg.mkv")) ||
      !Ffmpeg(small + " -c:v mjpeg -q:v 3 " + file("small-mjpeg.avi")) ||
      !Ffmpeg(small + " -c:v rawvideo -pix_fmt yuv420p " + file("small-i420.mkv")) ||
      !Ffmpeg(small + " -c:v rawvideo -pix_fmt yuv420p -vtag I420 " + file("small-i420.avi")) ||
      !Ffmpeg(large + " -c:v libx264 -preset veryfast -bf 2 -pix_fmt yuv420p " + file("large-h264.mp4")) ||
      !Ffmpeg(large + " -c:v rawvideo -pix_fmt yuv420p " + file("large-i420.mkv")) ||
      !Ffmpeg(many + " -c:v libx264 -preset veryfast -bf 2 -pix_fmt yuv420p " + file("many-h264.mp4"))) {
    std::fprintf(stderr, "host_road_bench: ffmpeg could not write the clips into %s\n", dir.c_str());
    return 1;
  }
  if (!InitTOBRIX(nullptr, nullptr)) return 1;
  std::printf("threads: ours from one decoder budget of the usable cores; OpenCV %d per capture; "
              "the bare loop min(cores, 16)\n",
              cv::getNumberOfCPUs());

  for (const auto& [label, mkv, avi] : {std::tuple{"MJPEG", "small-mjpeg.mkv", "small-mjpeg.avi"},
                                        std::tuple{"raw I420", "small-i420.mkv", "small-i420.avi"}}) {
    Comparison road{std::string("320x240 ") + label + ", every frame, 3 cores", "frame"};
    const std::string mkvPath = file(mkv), aviPath = file(avi);
    road.sides.push_back({"media-file road, GetImage(i, 1)", [&] {
                            Cores cores(3);
                            return MediaFileRoad(mkvPath, kSmallFrames);
                          }});
    road.sides.push_back({"AVI-file road", [&] {
                            Cores cores(3);
                            return AviFileRoad(aviPath, kSmallFrames);
                          }, 1 / 0.9});
    road.sides.push_back({"OpenCV VideoCapture", [&] {
                            Cores cores(3);
                            return OpenCvRead(mkvPath, kSmallFrames);
                          }, 1.0});
    runner.Run(road);
  }

  for (const auto& [label, name] : {std::pair{"H.264", "large-h264.mp4"}, std::pair{"raw I420", "large-i420.mkv"}}) {
    for (int count : {1, 3, 8}) {
      if (count > AllowedCoreCount()) continue;
      Comparison decode{std::string("1080p ") + label + ", every frame, " + std::to_string(count) + " cores", "frame"};
      decode.rounds = 7;
      const std::string path = file(name);
      decode.sides.push_back({"media-file road, GetImage(i, 1)", [&, count] {
                                Cores cores(count);
                                return MediaFileRoad(path, kLargeFrames);
                              }});
      decode.sides.push_back({"bare libavcodec + libswscale loop", [&, count] {
                                Cores cores(count);
                                return BareFfmpegLoop(path, kLargeFrames);
                              }, 1.1});
      runner.Run(decode);
    }
  }

  for (int streams : {1, 8, 32}) {
    Comparison together{"640x360 H.264, " + std::to_string(streams) + " file streams at once", "frame"};
    together.rounds = 5;
    const std::string path = file("many-h264.mp4");
    together.sides.push_back({"file streams, a host thread each",
                              [&, streams] { return ManyMediaFileStreams(path, streams, kManyFrames); }});
    together.sides.push_back({"OpenCV VideoCapture readers, a thread each",
                              [&, streams] { return ManyOpenCvReaders(path, streams, kManyFrames); }, 1.0});
    runner.Run(together);
  }

  Comparison latency{"a waiting GetImage on a device stream, from the start of the delivery", "frame"};
  latency.sides.push_back({"DeliverFrame to GetImage(i, 1)", [] { return DeviceFrameLatency(); }});
  latency.sides.push_back({"bare condition variable handoff", [] { return ConditionVariableLatency(); }, 0});
  runner.Run(latency);

  for (int i = 0; i < 16; ++i) {
    const VirtualCameraMode mode{320, 240, 333333};
    HostAddVirtualCamera(("Stop Camera " + std::to_string(i)).c_str(), VIRTUAL_CAMERA_RGB24, &mode, 1);
  }
  Comparison stop{"32 streams playing (16 cameras, 16 held file streams), stopped", "stop"};
  stop.rounds = 7;
  const std::string held = file("many-h264.mp4");
  stop.sides.push_back({"StopVideo until *done", [&] { return StopOf32Streams(held, false); }});
  stop.sides.push_back({"StopVideoAndWait", [&] { return StopOf32Streams(held, true); }, 0});
  runner.Run(stop);

  CloseTOBRIX();
  HostRemoveVirtualCameras();
  return runner.Finish();
}
