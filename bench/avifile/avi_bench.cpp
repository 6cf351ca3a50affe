// The AVI reader and writer against their peers, in the same rounds. A
// round reads or writes one whole file, open to close, on every side:
//   - reading an uncompressed 1920x1080 24-bit file with AVIStreamGetFrame,
//     against plain read() of the same bytes, one call a frame (target 1.3),
//     and OpenCV's VideoCapture (for information);
//   - decoding every frame of a 1920x1080 H.264 file (a key frame every 50,
//     two B-frames) and of an MJPEG file with AVIStreamGetFrame, against
//     OpenCV (target 1) and a bare libavformat + libavcodec + libswscale
//     loop into the same DIB rows (target 1.05), at one core and at all;
//     at all cores MJPEG, decoded ahead, also against our own time on one
//     core, and there it must take at most 0.3 of that and of OpenCV's;
//     the frame reader's packets sent per frame printed beside;
//   - 50 random fetches in the H.264 file against OpenCV's seek and read
//     (for information), with the packets each fetch sent;
//   - reading camera-like MJPEG from OpenCV's VideoWriter the same way, on
//     one core, OpenCV on one thread (target 0.8);
//   - writing uncompressed frames with AVIStreamWrite, against pwritev() of
//     the same chunk header and frame bytes, one call a frame as our RIFF
//     writer makes them (target 1.3). Each side writes its own file and
//     removes it after its round, so no side finds the other's dirty pages.
#include <platform/avifile.h>
#include <platform/com_ptr.h>

#include "avi_frame_reader.h"
#include "support/camera_frames.h"
#include "support/one_core.h"
#include "support/opencv_read.h"
#include "support/recorded_file.h"
#include "support/round_runner.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr size_t kFrameBytes = size_t{kWidth} * 3 * kHeight;  // rows of 5760 bytes: no padding
constexpr int kFrames = 48;
constexpr int kH264Frames = 250, kH264Gop = 50, kH264BFrames = 2;
constexpr int kRandomFetches = 50;

struct Paths {
  std::string dir, rgb, mjpeg, cameraMjpeg, h264, aviWritten, plainWritten;
};

std::vector<uint8_t> Picture(int frame) {
  std::vector<uint8_t> bits(kFrameBytes);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* p = bits.data() + (size_t(y) * kWidth + x) * 3;
      p[0] = static_cast<uint8_t>(x + frame * 4);
      p[1] = static_cast<uint8_t>(y + frame * 2);
      p[2] = static_cast<uint8_t>((x ^ y) + frame);
    }
  return bits;
}

// A video stream being written; released, index and all, when it goes.
struct AviWriter {
  ComPtr<IAVIFile> file;
  ComPtr<IAVIStream> stream;
  LONG position = 0;

  bool Create(const std::string& path, DWORD compression) {
    AVISTREAMINFOA info{};
    info.fccType = streamtypeVIDEO;
    info.fccHandler = compression;
    info.dwScale = 1;
    info.dwRate = 25;
    info.dwSuggestedBufferSize = kFrameBytes;
    info.rcFrame = {0, 0, kWidth, kHeight};
    BITMAPINFOHEADER format{};
    format.biSize = sizeof(format);
    format.biWidth = kWidth;
    format.biHeight = kHeight;
    format.biPlanes = 1;
    format.biBitCount = 24;
    format.biCompression = compression;
    format.biSizeImage = kFrameBytes;
    return AVIFileOpenA(file.put(), path.c_str(), OF_CREATE | OF_WRITE, nullptr) == AVIERR_OK &&
           AVIFileCreateStreamA(file.get(), stream.put(), &info) == AVIERR_OK &&
           AVIStreamSetFormat(stream.get(), 0, &format, sizeof(format)) == AVIERR_OK;
  }
  bool Write(const void* data, size_t size) {
    return AVIStreamWrite(stream.get(), position++, 1, const_cast<void*>(data), static_cast<LONG>(size),
                          AVIIF_KEYFRAME, nullptr, nullptr) == AVIERR_OK;
  }
};

bool WriteRgbFile(const std::string& path) {
  AviWriter rgb;
  if (!rgb.Create(path, BI_RGB)) return false;
  for (int i = 0; i < kFrames; ++i)
    if (!rgb.Write(Picture(i).data(), kFrameBytes)) return false;
  return true;
}

// MJPEG from libavcodec's encoder, written through our writer.
bool WriteMjpegFile(const std::string& path) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  AVCodecContext* encoder = codec ? avcodec_alloc_context3(codec) : nullptr;
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  SwsContext* scaler = nullptr;
  AviWriter mjpeg;
  bool ok = encoder && frame && packet && mjpeg.Create(path, mmioFOURCC('M', 'J', 'P', 'G'));
  if (ok) {
    encoder->width = kWidth;
    encoder->height = kHeight;
    encoder->pix_fmt = AV_PIX_FMT_YUVJ422P;
    encoder->time_base = {1, 25};
    frame->format = encoder->pix_fmt;
    frame->width = kWidth;
    frame->height = kHeight;
    ok = avcodec_open2(encoder, codec, nullptr) >= 0 && av_frame_get_buffer(frame, 0) >= 0;
    scaler = sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGR24, kWidth, kHeight, encoder->pix_fmt, SWS_BILINEAR,
                            nullptr, nullptr, nullptr);
    ok = ok && scaler;
  }
  for (int i = 0; ok && i < kFrames; ++i) {
    const std::vector<uint8_t> picture = Picture(i);
    const uint8_t* planes[1] = {picture.data()};
    const int strides[1] = {kWidth * 3};
    ok = av_frame_make_writable(frame) >= 0 &&
         sws_scale(scaler, planes, strides, 0, kHeight, frame->data, frame->linesize) == kHeight;
    frame->pts = i;
    ok = ok && avcodec_send_frame(encoder, frame) >= 0;
    while (ok && avcodec_receive_packet(encoder, packet) >= 0) {
      ok = mjpeg.Write(packet->data, static_cast<size_t>(packet->size));
      av_packet_unref(packet);
    }
  }
  av_packet_free(&packet);
  sws_freeContext(scaler);
  av_frame_free(&frame);
  avcodec_free_context(&encoder);
  return ok;
}

// Camera-like frames in MJPEG from OpenCV's writer.
bool WriteCameraMjpegFile(const std::string& path) {
  cv::VideoWriter writer(path, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25, cv::Size(kWidth, kHeight));
  if (!writer.isOpened()) return false;
  for (const std::vector<uint8_t>& frame : bench::CameraFrames(kWidth, kHeight, kFrames, false))
    writer.write(cv::Mat(kHeight, kWidth, CV_8UC3, const_cast<uint8_t*>(frame.data()), kWidth * 3));
  return true;
}

// H.264 of camera-like frames through libavformat's AVI muxer, as the
// ffmpeg tool writes it: parameter sets in the key frames, B-frames stored
// in coding order.
bool WriteH264File(const std::string& path) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) return false;
  AVFormatContext* out = nullptr;
  if (avformat_alloc_output_context2(&out, nullptr, "avi", path.c_str()) < 0) return false;
  AVStream* video = avformat_new_stream(out, nullptr);
  AVCodecContext* encoder = avcodec_alloc_context3(codec);
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  SwsContext* scaler = nullptr;
  bool ok = video && encoder && frame && packet;
  if (ok) {
    encoder->width = kWidth;
    encoder->height = kHeight;
    encoder->pix_fmt = AV_PIX_FMT_YUV420P;
    encoder->time_base = {1, 25};
    encoder->framerate = {25, 1};
    encoder->gop_size = kH264Gop;
    encoder->max_b_frames = kH264BFrames;
    av_opt_set(encoder->priv_data, "preset", "veryfast", 0);
    frame->format = encoder->pix_fmt;
    frame->width = kWidth;
    frame->height = kHeight;
    ok = avcodec_open2(encoder, codec, nullptr) >= 0 && av_frame_get_buffer(frame, 0) >= 0 &&
         avcodec_parameters_from_context(video->codecpar, encoder) >= 0;
    video->time_base = encoder->time_base;
    ok = ok && avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(out, nullptr) >= 0;
    scaler = sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGR24, kWidth, kHeight, encoder->pix_fmt, SWS_BILINEAR,
                            nullptr, nullptr, nullptr);
    ok = ok && scaler;
  }
  // A few distinct pictures in turn: the whole file's worth would not fit
  // in memory.
  const std::vector<std::vector<uint8_t>> pictures = bench::CameraFrames(kWidth, kHeight, 8, false);
  auto drain = [&] {
    while (ok && avcodec_receive_packet(encoder, packet) >= 0) {
      av_packet_rescale_ts(packet, encoder->time_base, video->time_base);
      packet->stream_index = video->index;
      ok = av_interleaved_write_frame(out, packet) >= 0;
    }
  };
  for (int i = 0; ok && i < kH264Frames; ++i) {
    const uint8_t* planes[1] = {pictures[static_cast<size_t>(i) % pictures.size()].data()};
    const int strides[1] = {kWidth * 3};
    ok = av_frame_make_writable(frame) >= 0 &&
         sws_scale(scaler, planes, strides, 0, kHeight, frame->data, frame->linesize) == kHeight;
    frame->pts = i;
    ok = ok && avcodec_send_frame(encoder, frame) >= 0;
    drain();
  }
  ok = ok && avcodec_send_frame(encoder, nullptr) >= 0;
  drain();
  ok = ok && av_write_trailer(out) >= 0;
  sws_freeContext(scaler);
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&encoder);
  avio_closep(&out->pb);
  avformat_free_context(out);
  return ok;
}

double PacketsSent(PGETFRAME frames) {
  return static_cast<double>(static_cast<avifile::AviFrameReader*>(frames)->Statistics().packetsSent);
}

// Fetches the frames at `positions` in turn through AVIStreamGetFrame, timed
// from the file's opening to its release; `length`, when not 0, is the frame
// count the file must have. The decoder's packets per fetch go by `counter`.
Measure TimeGetFrame(const std::string& path, const std::vector<int>& positions, int length, const char* counter) {
  const double start = WallSeconds();
  ComPtr<IAVIFile> file;
  ComPtr<IAVIStream> stream;
  if (AVIFileOpenA(file.put(), path.c_str(), OF_READ, nullptr) != AVIERR_OK ||
      AVIFileGetStream(file.get(), stream.put(), streamtypeVIDEO, 0) != AVIERR_OK)
    return Failed("cannot open " + path);
  if (length != 0 && AVIStreamLength(stream.get()) != length)
    return Failed(path + " does not hold " + std::to_string(length) + " frames");
  PGETFRAME frames = AVIStreamGetFrameOpen(stream.get(), nullptr);
  if (!frames) return Failed("no frame reader for " + path);
  bool ok = true;
  for (size_t i = 0; ok && i < positions.size(); ++i) {
    void* dib = AVIStreamGetFrame(frames, positions[i]);
    benchmark::DoNotOptimize(dib);
    ok = dib != nullptr;
  }
  const double packets = PacketsSent(frames);
  AVIStreamGetFrameClose(frames);
  stream.reset();
  file.reset();
  if (!ok) return Failed("AVIStreamGetFrame did not give every frame asked of " + path);
  const auto fetches = static_cast<double>(positions.size());
  return Measure{WallSeconds() - start, fetches, {{counter, packets / fetches}}};
}

Measure ReadWithGetFrame(const std::string& path, int expected = kFrames) {
  std::vector<int> positions(static_cast<size_t>(expected));
  std::iota(positions.begin(), positions.end(), 0);
  return TimeGetFrame(path, positions, expected, "packets_per_frame");
}

// What a program written straight against FFmpeg does: demux, decode with
// as many threads as cores (frame and slice threads, FFmpeg's default
// kinds), and scale into bottom-up 24-bit DIB rows as the frame reader does.
Measure DecodeWithLibavcodec(const std::string& path, int frames) {
  const double start = WallSeconds();
  AVFormatContext* in = nullptr;
  if (avformat_open_input(&in, path.c_str(), nullptr, nullptr) < 0) return Failed("libavformat cannot open " + path);
  const int index = avformat_find_stream_info(in, nullptr) >= 0
                        ? av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)
                        : -1;
  const AVCodec* codec = index >= 0 ? avcodec_find_decoder(in->streams[index]->codecpar->codec_id) : nullptr;
  AVCodecContext* decoder = codec ? avcodec_alloc_context3(codec) : nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  SwsContext* scaler = nullptr;
  std::vector<uint8_t> dib(kFrameBytes);
  int decoded = 0;
  bool ok = decoder && packet && frame && avcodec_parameters_to_context(decoder, in->streams[index]->codecpar) >= 0;
  if (ok) {
    decoder->thread_count = AllowedCores();
    ok = avcodec_open2(decoder, codec, nullptr) >= 0;
  }
  auto receive = [&] {
    while (ok && avcodec_receive_frame(decoder, frame) >= 0) {
      scaler = sws_getCachedContext(scaler, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                    kWidth, kHeight, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
      uint8_t* planes[4] = {dib.data() + (kHeight - 1) * size_t{kWidth} * 3, nullptr, nullptr, nullptr};
      int strides[4] = {-kWidth * 3, 0, 0, 0};
      ok = scaler && sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides) == kHeight;
      benchmark::DoNotOptimize(dib.data());
      ++decoded;
    }
  };
  while (ok && av_read_frame(in, packet) >= 0) {
    if (packet->stream_index == index && packet->size > 0) ok = avcodec_send_packet(decoder, packet) >= 0;
    av_packet_unref(packet);
    receive();
  }
  ok = ok && avcodec_send_packet(decoder, nullptr) >= 0;
  receive();
  sws_freeContext(scaler);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&decoder);
  avformat_close_input(&in);
  if (!ok || decoded != frames) return Failed("libavcodec did not decode every frame of " + path);
  return Measure{WallSeconds() - start, static_cast<double>(frames)};
}

// The same positions in the same order on every side and in every round.
std::vector<int> RandomPositions(int frames) {
  std::mt19937 random(2024);
  std::uniform_int_distribution<int> position(0, frames - 1);
  std::vector<int> positions(kRandomFetches);
  for (int& p : positions) p = position(random);
  return positions;
}

Measure FetchWithGetFrame(const std::string& path, const std::vector<int>& positions) {
  return TimeGetFrame(path, positions, 0, "packets_per_fetch");
}

Measure FetchWithOpenCv(const std::string& path, const std::vector<int>& positions) {
  const double start = WallSeconds();
  cv::VideoCapture capture(path, cv::CAP_FFMPEG);
  cv::Mat image;
  for (int position : positions) {
    if (!capture.set(cv::CAP_PROP_POS_FRAMES, position) || !capture.read(image))
      return Failed("OpenCV cannot fetch from " + path);
    benchmark::DoNotOptimize(image.data);
  }
  capture.release();
  return Measure{WallSeconds() - start, static_cast<double>(positions.size())};
}

// Decoding a whole file on every side, at one core (OpenCV told one thread)
// and at all the cores the process may use; there ours is also held against
// its own one-core time (the reader opened on a thread pinned to one core)
// within allCoresLimit, as against OpenCV.
void CompareDecoding(RoundRunner& runner, const std::string& what, const std::string& path, int frames,
                     double allCoresLimit) {
  for (const bool oneCore : {true, false}) {
    const int threads = oneCore ? 1 : AllowedCores();
    Comparison decode{"AVI decode: " + std::to_string(frames) + " frames 1920x1080 " + what +
                          ", open to close, decoders on up to " + std::to_string(threads) + " threads",
                      "frame"};
    decode.sides.push_back({"AVIStreamGetFrame", [&] { return ReadWithGetFrame(path, frames); }});
    decode.sides.push_back(
        {"OpenCV VideoCapture", [&] { return bench::ReadWithOpenCv(path, frames); }, oneCore ? 1.0 : allCoresLimit});
    decode.sides.push_back({"libavcodec + libswscale", [&] { return DecodeWithLibavcodec(path, frames); }, 1.05});
    if (!oneCore)
      decode.sides.push_back({"AVIStreamGetFrame on one core",
                              [&] {
                                const OneCore pinned;
                                return pinned.ok() ? ReadWithGetFrame(path, frames) : Failed("cannot pin to one core");
                              },
                              allCoresLimit});
    decode.oneCore = oneCore;
    const int openCvThreads = cv::getNumThreads();
    if (oneCore) cv::setNumThreads(1);
    runner.Run(decode);
    cv::setNumThreads(openCvThreads);
  }
}

// The same number of bytes as GetFrame returns, one read() a frame.
Measure ReadPlain(const std::string& path, std::vector<uint8_t>& buffer) {
  const double start = WallSeconds();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Failed("cannot open " + path);
  bool ok = true;
  for (int i = 0; ok && i < kFrames; ++i) ok = read(fd, buffer.data(), kFrameBytes) == static_cast<ssize_t>(kFrameBytes);
  close(fd);
  if (!ok) return Failed("short read of " + path);
  return Measure{WallSeconds() - start, kFrames};
}

bool WriteWithAviStreamWrite(const std::string& path, const std::vector<uint8_t>& picture) {
  AviWriter writer;  // its index and headers go out when it goes
  bool ok = writer.Create(path, BI_RGB);
  for (int i = 0; ok && i < kFrames; ++i) ok = writer.Write(picture.data(), kFrameBytes);
  return ok;
}

bool WritePlain(const std::string& path, const std::vector<uint8_t>& picture) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  bool ok = fd >= 0;
  uint32_t header[2] = {mmioFOURCC('0', '0', 'd', 'b'), static_cast<uint32_t>(kFrameBytes)};
  off_t at = 0;
  for (int i = 0; ok && i < kFrames; ++i) {
    iovec pieces[2] = {{header, sizeof header}, {const_cast<uint8_t*>(picture.data()), kFrameBytes}};
    const ssize_t put = pwritev(fd, pieces, 2, at);
    ok = put == static_cast<ssize_t>(sizeof header + kFrameBytes);
    at += put;
  }
  if (fd >= 0) close(fd);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  RoundRunner runner;
  if (!runner.ParseArguments(argc, argv)) return 2;
  std::string pattern = (std::filesystem::temp_directory_path() / "tobrix-avi-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 1;
  const Paths paths{pattern,
                    pattern + "/rgb24.avi",
                    pattern + "/mjpeg.avi",
                    pattern + "/camera-mjpeg.avi",
                    pattern + "/h264.avi",
                    pattern + "/written.avi",
                    pattern + "/written.raw"};
  if (!WriteRgbFile(paths.rgb) || !WriteMjpegFile(paths.mjpeg) || !WriteCameraMjpegFile(paths.cameraMjpeg) ||
      !WriteH264File(paths.h264)) {
    std::fprintf(stderr, "cannot make the files to read\n");
    return 1;
  }

  std::vector<uint8_t> buffer(kFrameBytes);
  Comparison rgb{"AVI read: 48 frames 1920x1080 RGB24, open to close", "frame"};
  rgb.sides.push_back({"AVIStreamGetFrame", [&] { return ReadWithGetFrame(paths.rgb); }});
  rgb.sides.push_back({"read(), one a frame", [&] { return ReadPlain(paths.rgb, buffer); }, 1.3});
  rgb.sides.push_back({"OpenCV VideoCapture", [&] { return bench::ReadWithOpenCv(paths.rgb, kFrames); }});
  runner.Run(rgb);

  // Motion JPEG read in order is decoded ahead on every core.
  CompareDecoding(runner, "MJPEG", paths.mjpeg, kFrames, 0.3);
  CompareDecoding(runner, "H.264 (key frame every 50, 2 B-frames)", paths.h264, kH264Frames, 1.0);

  const std::vector<int> positions = RandomPositions(kH264Frames);
  Comparison fetch{"AVI random access: 50 fetches in " + std::to_string(kH264Frames) + " frames 1920x1080 H.264",
                   "fetch"};
  fetch.sides.push_back({"AVIStreamGetFrame", [&] { return FetchWithGetFrame(paths.h264, positions); }});
  fetch.sides.push_back({"OpenCV seek and read", [&] { return FetchWithOpenCv(paths.h264, positions); }});
  fetch.rounds = 3;
  runner.Run(fetch);

  Comparison camera{"AVI read: 48 frames 1920x1080 camera-like MJPEG from OpenCV, open to close", "frame"};
  camera.sides.push_back({"AVIStreamGetFrame", [&] { return ReadWithGetFrame(paths.cameraMjpeg); }});
  camera.sides.push_back({"OpenCV VideoCapture", [&] { return bench::ReadWithOpenCv(paths.cameraMjpeg, kFrames); }, 0.8});
  camera.oneCore = true;
  const int openCvThreads = cv::getNumThreads();
  cv::setNumThreads(1);
  runner.Run(camera);
  cv::setNumThreads(openCvThreads);

  const std::vector<uint8_t> picture = Picture(0);
  Comparison write{"AVI write: 48 frames 1920x1080 RGB24, create to close", "frame"};
  write.sides.push_back({"AVIStreamWrite", [&] {
                           return bench::TimedFileRound(paths.aviWritten, kFrames, [&] {
                             return WriteWithAviStreamWrite(paths.aviWritten, picture);
                           });
                         }});
  write.sides.push_back({"pwritev(), one a frame",
                         [&] {
                           return bench::TimedFileRound(paths.plainWritten, kFrames,
                                                        [&] { return WritePlain(paths.plainWritten, picture); });
                         },
                         1.3});
  runner.Run(write);

  std::error_code ignored;
  std::filesystem::remove_all(paths.dir, ignored);
  return runner.Finish();
}
