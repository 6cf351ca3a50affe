// Decoding a 1080p H.264 file through the graph (source, decoder, Video
// Breakout, null renderer at a high rate) against OpenCV's VideoCapture on
// the same file; then random frame-exact seeks against OpenCV's
// CAP_PROP_POS_FRAMES seeks, each checked against the frame that sequential
// decoding gives. Both comparisons run on the rounds runner.
#include <platform/com_ptr.h>
#include <platform/dshow.h>
#include <platform/file_source.h>
#include <tobrix/video_breakout.h>

#include "support/graph_parts.h"
#include "support/one_core.h"
#include "support/round_runner.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <opencv2/core/utility.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFrames = 120, kDecodeRounds = 7;
// 50 seeks: the warm-up round's, then five rounds of ten that are counted.
constexpr int kSeekRounds = 5, kSeeksPerRound = 10, kSeeks = kSeekRounds * kSeeksPerRound;
// Used only for the printed thread count, as the smaller of this and the allowed cores: 8 cores
// print 8, 32 print 16.
constexpr int kDecoderThreads = 16;  // the graph's decoder uses at most this many

// FNV-1a over the picture's rows top first, whatever their order in memory.
uint64_t Hash(const uint8_t* image, int rowBytes, int stride, int rows) {
  uint64_t hash = 1469598103934665603ull;
  for (int y = 0; y < rows; ++y) {
    // The signed offset lets a negative stride walk a bottom-up image: with -5760, row 2 starts
    // 11520 bytes before `image`. Only rowBytes of each row are hashed, so padding cannot make
    // equal pictures differ.
    const uint8_t* row = image + static_cast<ptrdiff_t>(stride) * y;
    for (int x = 0; x < rowBytes; ++x) hash = (hash ^ row[x]) * 1099511628211ull;
  }
  return hash;
}

// Encodes kFrames synthetic pictures into an MP4. The result covers finding libx264 and writing
// the header; whether the clip holds every frame shows later, when main counts the frames OpenCV
// reads back.
bool WriteClip(const std::string& path) {
  av_log_set_level(AV_LOG_ERROR);
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) return false;
  AVFormatContext* muxer = nullptr;
  avformat_alloc_output_context2(&muxer, nullptr, "mp4", path.c_str());
  AVStream* stream = avformat_new_stream(muxer, nullptr);
  AVCodecContext* c = avcodec_alloc_context3(codec);
  c->width = kWidth;
  c->height = kHeight;
  c->time_base = {1, 30};
  c->framerate = {30, 1};
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  // Keyframes are at most 30 frames apart, so a seek to a frame between two of them has to decode
  // forward from an earlier one. That work is part of what the seek comparison times.
  c->gop_size = 30;
  c->max_b_frames = 2;
  // MP4 keeps the H.264 parameter sets in its header rather than in the packets. The flag must be
  // set before the encoder opens, since the stream parameters are copied from the opened encoder.
  c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_opt_set(c->priv_data, "preset", "ultrafast", 0);
  av_opt_set(c->priv_data, "tune", "zerolatency", 0);
  // The zerolatency tune turns B-frames off in x264; bframes=2 asks for them again, so packets can
  // come out in an order other than display order.
  av_opt_set(c->priv_data, "x264-params", "bframes=2:sync-lookahead=0:rc-lookahead=0", 0);
  avcodec_open2(c, codec, nullptr);
  avcodec_parameters_from_context(stream->codecpar, c);
  stream->time_base = c->time_base;
  avio_open(&muxer->pb, path.c_str(), AVIO_FLAG_WRITE);
  const bool ok = avformat_write_header(muxer, nullptr) >= 0;
  AVFrame* frame = av_frame_alloc();
  frame->format = c->pix_fmt;
  frame->width = kWidth;
  frame->height = kHeight;
  av_frame_get_buffer(frame, 0);
  AVPacket* packet = av_packet_alloc();
  auto drain = [&] {
    while (avcodec_receive_packet(c, packet) == 0) {
      // Writing the header may replace the stream's time base with one the muxer prefers, so
      // timestamps in 1/30 s units are converted for each packet.
      av_packet_rescale_ts(packet, c->time_base, stream->time_base);
      packet->stream_index = 0;
      av_interleaved_write_frame(muxer, packet);
    }
  };
  for (int i = 0; i < kFrames; ++i) {
    // The encoder may still hold a reference to the previous picture's buffers; this gives the
    // frame its own copy in that case, so drawing does not alter a picture waiting to be encoded.
    av_frame_make_writable(frame);
    // Rows are linesize apart, which may exceed the width. Brightness wraps at 256: x=400, y=300,
    // i=10 gives 100 + 100 + 30 = 230. The shift of 3 per frame does not come back to the same
    // value within 120 frames, which keeps the source pictures distinct.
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
  // A null frame starts the flush: the second drain collects the packets the encoder held back,
  // and they must be written before the trailer.
  avcodec_send_frame(c, nullptr);
  drain();
  av_write_trailer(muxer);
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&c);
  avio_closep(&muxer->pb);
  avformat_free_context(muxer);
  return ok;
}

// What the breakout callback saw.
struct Seen {
  // Guards frames and firstHash, which the graph's streaming thread writes while the main thread
  // waits and reads.
  std::mutex mutex;
  std::condition_variable changed;
  int frames = 0;
  uint64_t firstHash = 0;
};
Seen g_seen;

// Runs on the streaming thread for each delivered picture. Only the first one after ResetSeen is
// hashed: for a seek that is the frame landed on, and full playback pays for hashing just once a
// round.
void Count(FrameData* frame) {
  if (!frame->pImage) return;  // the end, a flush or a new segment
  const BITMAPINFOHEADER& bih = frame->pFormat->bmiHeader;
  // Rows of a 24-bit DIB are padded to 4 bytes: 1920 pixels need 5760 bytes and no padding, while
  // 1918 would need 5754 and take 5756.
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
  // firstHash keeps its old value, which is valid only while frames is above 0; the next picture
  // overwrites it.
  g_seen.frames = 0;
}

bool WaitFrames(int count) {
  std::unique_lock guard(g_seen.mutex);
  // The predicate is checked before sleeping, so frames that arrived before the call count too.
  // After 60 seconds without enough frames the result is false.
  return g_seen.changed.wait_for(guard, std::chrono::seconds(60), [&] { return g_seen.frames >= count; });
}

struct Graph {
  explicit Graph(const std::string& path) {
    CoCreateInstance(CLSID_FilterGraph, nullptr, 3, IID_IGraphBuilder, graph.put_void());
    if (!graph) return;
    control = graph.As<IMediaControl>();
    seeking = graph.As<IMediaSeeking>();
    const std::u16string name(path.begin(), path.end());
    ComPtr<IBaseFilter> source, breakout = bench::CreateFilter(CLSID_VideoBreakout),
                                renderer = bench::CreateFilter(CLSID_NullRenderer);
    if (FAILED(graph->AddSourceFilter(name.c_str(), name.c_str(), source.put())) || !breakout || !renderer) return;
    graph->AddFilter(breakout.get(), u"Video Breakout");
    graph->AddFilter(renderer.get(), u"Empty Sink");
    // ok becomes true only if every step succeeds. The frame time format lets PlayFrom pass plain
    // frame numbers, and the high rate keeps the presentation times from pacing the decoding.
    ok = SUCCEEDED(Connect(source.get(), breakout.get())) && SUCCEEDED(Connect(breakout.get(), renderer.get())) &&
         SUCCEEDED(breakout.As<IVideoBreakout>()->SetBreakoutFunction(&Count, 0, 0)) &&
         SUCCEEDED(seeking->SetTimeFormat(&TIME_FORMAT_FRAME)) && SUCCEEDED(seeking->SetRate(1e6));
  }
  ~Graph() {
    if (control) control->Stop();
  }
  HRESULT Connect(IBaseFilter* up, IBaseFilter* down) {
    const ComPtr<IPin> out = bench::FirstPin(up, PINDIR_OUTPUT), in = bench::FirstPin(down, PINDIR_INPUT);
    return out && in ? graph->Connect(out.get(), in.get()) : E_FAIL;
  }
  // Pauses (the renderer holds one frame and the decoding stops).
  void Hold() {
    control->Pause();
    OAFilterState state;
    // Pausing can complete asynchronously, so this waits up to 10 seconds for the state change.
    control->GetState(10000, &state);
  }
  // Moves to `frame` and runs.
  void PlayFrom(LONGLONG frame) {
    Hold();
    // The reset has to come before SetPositions: a paused graph already sends the first picture
    // from the new position down to the renderer, through the callback, and a later reset would
    // discard it.
    ResetSeen();
    LONGLONG stop = kFrames;
    seeking->SetPositions(&frame, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning);
    control->Run();
  }
  ComPtr<IGraphBuilder> graph;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaSeeking> seeking;
  bool ok = false;
};

Measure OursPlayAll(Graph& graph) {
  const double start = WallSeconds();
  // The pause and the seek back to frame 0 fall inside the timed span, as the rewind does on the
  // OpenCV side.
  graph.PlayFrom(0);
  if (!WaitFrames(kFrames)) return Failed("the graph delivered " + std::to_string(g_seen.frames) + " frames");
  return Measure{WallSeconds() - start, kFrames};
}

// Like ours, a capture opened once and moved back to the start.
Measure OpenCvPlayAll(cv::VideoCapture& capture) {
  const double start = WallSeconds();
  capture.set(cv::CAP_PROP_POS_FRAMES, 0);
  cv::Mat image;
  int frames = 0;
  while (capture.read(image)) ++frames;
  if (frames != kFrames) return Failed("OpenCV read " + std::to_string(frames) + " frames");
  return Measure{WallSeconds() - start, kFrames};
}

// One side's seeks: every side takes the same targets in the same order, ten
// a round, and counts which landed right after its warm-up round.
struct Seeks {
  std::vector<int> targets;
  int calls = 0, right = 0, wrong = 0;

  // seekAndHash(target, seconds) seeks, adds the time it took to seconds and
  // gives the hash of the frame it read.
  template <class SeekAndHash>
  Measure Round(const std::vector<uint64_t>& reference, SeekAndHash seekAndHash) {
    double seconds = 0;
    int rightNow = 0;
    for (int i = 0; i < kSeeksPerRound; ++i) {
      // Call 0 takes targets 0 to 9 and call 4 takes 40 to 49; call 5 wraps around to 0 to 9. The
      // counter must therefore not change until the loop is over.
      const int target = targets[(calls * kSeeksPerRound + i) % kSeeks];
      // A side that read no picture returns 0 as its hash, which is then compared like any other.
      // Targets lie below kFrames, and main checks that reference has that many entries.
      rightNow += seekAndHash(target, seconds) == reference[target];
    }
    if (calls++ > 0) {
      right += rightNow;
      wrong += kSeeksPerRound - rightNow;
    }
    Measure measure{seconds, kSeeksPerRound};
    measure.figures = {{"seeks right (of " + std::to_string(kSeeksPerRound) + ")", rightNow}};
    return measure;
  }
};

}  // namespace

int main(int argc, char** argv) {
  RoundRunner runner;
  if (!runner.ParseArguments(argc, argv)) return 2;
  const std::string path = (std::filesystem::temp_directory_path() / "tobrix-bench-1080p.mp4").string();
  if (!WriteClip(path)) {
    std::fprintf(stderr, "cannot write %s with libx264\n", path.c_str());
    return 1;
  }
  std::printf("1080p H.264, %d frames; threads: ours %d (decoder frame threads), OpenCV %d (its FFmpeg capture)\n",
              kFrames, std::min(AllowedCores(), kDecoderThreads), cv::getNumberOfCPUs());

  // The frames as sequential decoding gives them, top row first.
  std::vector<uint64_t> reference;
  {
    cv::VideoCapture capture(path, cv::CAP_FFMPEG);
    cv::Mat image;
    while (capture.read(image))
      reference.push_back(Hash(image.data, image.cols * 3, static_cast<int>(image.step), image.rows));
  }
  CoInitialize(nullptr);
  int status = 1;
  {
    // This scope ends before CoUninitialize and the file's removal, so the graph is stopped and
    // its interfaces released while COM is still up.
    Graph graph(path);
    if (!graph.ok || reference.size() != kFrames) {
      std::fprintf(stderr, "cannot build the graph or read the clip\n");
    } else {
      cv::VideoCapture sequential(path, cv::CAP_FFMPEG);
      Comparison decode{"1080p H.264 decoding, " + std::to_string(kFrames) + " frames a round, wall time", "frame"};
      decode.rounds = kDecodeRounds;
      decode.sides.push_back({"graph at a high rate", [&] { return OursPlayAll(graph); }});
      decode.sides.push_back({"OpenCV VideoCapture", [&] { return OpenCvPlayAll(sequential); }, 1.0});
      runner.Run(decode);

      // The fixed seed and the plain modulo give the same targets on every run, so results of
      // different runs cover the same seeks.
      std::mt19937 random(2026);
      std::vector<int> targets(kSeeks);
      for (int& target : targets) target = static_cast<int>(random() % kFrames);
      // Each side has its own copy of the targets and its own call counter, so both go through the
      // same sequence however the runner orders them.
      Seeks ours{targets}, theirs{targets};
      cv::VideoCapture capture(path, cv::CAP_FFMPEG);
      Comparison seek{"seek to a random frame and read it, " + std::to_string(kSeeksPerRound) + " seeks a round",
                      "seek"};
      seek.rounds = kSeekRounds;
      seek.sides.push_back({"graph SetPositions", [&] {
                              return ours.Round(reference, [&](int target, double& seconds) {
                                const double start = WallSeconds();
                                graph.PlayFrom(target);
                                // A timeout needs no handling here: frames is then still 0 and the
                                // lambda returns 0 instead of a stale hash.
                                WaitFrames(1);
                                seconds += WallSeconds() - start;
                                graph.Hold();  // no decoding while the other side runs
                                std::lock_guard guard(g_seen.mutex);
                                return g_seen.frames ? g_seen.firstHash : 0;
                              });
                            }});
      seek.sides.push_back({"OpenCV CAP_PROP_POS_FRAMES", [&] {
                              return theirs.Round(reference, [&](int target, double& seconds) {
                                const double start = WallSeconds();
                                capture.set(cv::CAP_PROP_POS_FRAMES, target);
                                cv::Mat image;
                                capture.read(image);
                                seconds += WallSeconds() - start;
                                // Hashing happens after the clock is read, so its cost is not in
                                // OpenCV's time.
                                return image.empty() ? 0 : Hash(image.data, image.cols * 3,
                                                                static_cast<int>(image.step), image.rows);
                              });
                            }, 1.0});
      runner.Run(seek);
      std::printf("%d random seeks counted: ours %d right, %d wrong; OpenCV %d right, %d wrong\n",
                  ours.right + ours.wrong, ours.right, ours.wrong, theirs.right, theirs.wrong);
      status = runner.Finish();
    }
  }
  CoUninitialize();
  std::filesystem::remove(path);
  return status;
}
