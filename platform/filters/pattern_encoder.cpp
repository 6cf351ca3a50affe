/*
 * Turns bottom-up RGB24 pictures into compressed frames, one for each call. Open prepares the
 * encoder, one reusable frame in the encoder's pixel format and a scaler that converts into it.
 * Encode sends a picture through the scaler and the encoder, then copies the packet out. Both work
 * on one State, whose frame, packet and time stamp change with each picture, so calls on the same
 * encoder must not overlap.
 */
#include "pattern_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cstring>

struct PatternEncoder::State {
  AVCodecContext* context = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  SwsContext* scaler = nullptr;
  LONG width = 0, height = 0;
  int64_t pts = 0;

  ~State() {
    sws_freeContext(scaler);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
  }
};

size_t PatternEncoder::MaxFrameSize(Codec codec, LONG width, LONG height) {
  // The size of a DV frame depends on the line count alone, not on what the picture shows.
  if (codec == Codec::Dv) return height == 576 ? 144000 : 120000;
  // A JPEG of a picture is smaller than the picture in 24 bits, headers included.
  return static_cast<size_t>(width) * height * 3 + 4096;
}

std::unique_ptr<PatternEncoder> PatternEncoder::Open(Codec codec, LONG width, LONG height) {
  const bool dv = codec == Codec::Dv;
  if (dv && !(width == 720 && (height == 480 || height == 576))) return nullptr;
  const AVCodec* encoder = avcodec_find_encoder(dv ? AV_CODEC_ID_DVVIDEO : AV_CODEC_ID_MJPEG);
  if (!encoder) return nullptr;
  std::unique_ptr<PatternEncoder> result(new PatternEncoder);
  result->state_ = std::make_unique<State>();
  State& s = *result->state_;
  s.width = width;
  s.height = height;
  s.context = avcodec_alloc_context3(encoder);
  s.frame = av_frame_alloc();
  s.packet = av_packet_alloc();
  // Whatever was allocated so far is freed by State's destructor when `result` goes out of scope;
  // FFmpeg's free functions accept null. The later returns rely on this too.
  if (!s.context || !s.frame || !s.packet) return nullptr;
  const AVPixelFormat pixels = !dv ? AV_PIX_FMT_YUVJ420P : height == 480 ? AV_PIX_FMT_YUV411P : AV_PIX_FMT_YUV420P;
  s.context->width = width;
  s.context->height = height;
  s.context->pix_fmt = pixels;
  s.context->time_base = dv ? (height == 480 ? AVRational{1001, 30000} : AVRational{1, 25}) : AVRational{1, 30};
  if (!dv) {
    // Quality about that of a camera's own MJPEG.
    s.context->flags |= AV_CODEC_FLAG_QSCALE;
    // The field is in lambda units, so a quantiser of 3 becomes 3 * 118 = 354.
    s.context->global_quality = FF_QP2LAMBDA * 3;
  }
  if (avcodec_open2(s.context, encoder, nullptr) < 0) return nullptr;
  s.frame->format = pixels;
  s.frame->width = width;
  s.frame->height = height;
  if (av_frame_get_buffer(s.frame, 0) < 0) return nullptr;
  s.scaler = sws_getContext(width, height, AV_PIX_FMT_BGR24, width, height, pixels, SWS_BILINEAR, nullptr, nullptr,
                            nullptr);
  if (!s.scaler) return nullptr;
  return result;
}

PatternEncoder::~PatternEncoder() = default;

size_t PatternEncoder::Encode(const BYTE* rgb, BYTE* out, size_t capacity) {
  State& s = *state_;
  // The encoder may still hold a reference on the last picture's buffer; this gives the frame a
  // new one in that case, so that scaling does not overwrite it.
  if (av_frame_make_writable(s.frame) < 0) return 0;
  const int stride = (s.width * 3 + 3) & ~3;
  // Bottom-up: the top row is the last one in memory.
  const uint8_t* rows[4] = {rgb + static_cast<size_t>(stride) * (s.height - 1)};
  // The negative stride walks up through memory. At 90x4 a row takes 272 bytes, so reading starts
  // at byte 816 and steps back 272 a row.
  const int strides[4] = {-stride};
  sws_scale(s.scaler, rows, strides, 0, s.height, s.frame->data, s.frame->linesize);
  s.frame->pts = s.pts++;
  if (avcodec_send_frame(s.context, s.frame) < 0) return 0;
  if (avcodec_receive_packet(s.context, s.packet) < 0) return 0;
  size_t size = static_cast<size_t>(s.packet->size);
  // A frame that does not fit is dropped whole, and the packet is still released below.
  if (size > capacity) size = 0;
  if (size) std::memcpy(out, s.packet->data, size);
  av_packet_unref(s.packet);
  return size;
}
