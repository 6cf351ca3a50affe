#include "vcm_ffmpeg_encoder.h"
#include "codecs/usable_cores.h"

#include <platform/vcm.h>


extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// An encoder's own key-frame interval when the caller wants none but the
// first: the longest that FFmpeg's MPEG encoders take without complaint.
constexpr int kLongestKeyInterval = 600;

// Slice threads: one per 16 rows at most, as the MPEG encoders cut slices at
// macroblock rows and warn about more, and no more than the cores this
// process may run on (a process pinned to one core gets one thread).
int ThreadCount(int height) {
  return std::clamp((height + 15) / 16, 1, std::min(UsableCores(), 16));
}

// Quantizer steps multiply the error, so quality maps onto their logarithm:
// 31 at quality 0, 1 at quality 10000, 2.4 at the default 7500.
double Quantizer(LONG quality) {
  return std::pow(31.0, static_cast<double>(ICQUALITY_HIGH - quality) / ICQUALITY_HIGH);
}

double RateFactor(LONG quality) {
  return 51.0 * (ICQUALITY_HIGH - quality) / ICQUALITY_HIGH;
}

}  // namespace

size_t MaxCompressedFrameBytes(int width, int height) {
  // Eight bytes per pixel of the macroblock-rounded frame lies above the
  // worst case of FFmpeg's MPEG encoders and of the lossless ones.
  size_t blocks = static_cast<size_t>((width + 15) / 16) * static_cast<size_t>((height + 15) / 16);
  return blocks * 256 * 8 + 65536;
}

FfmpegEncoder::FfmpegEncoder(const EncoderKind& kind, int width, int height)
    : kind_(kind), width_(width), height_(height) {}

FfmpegEncoder::~FfmpegEncoder() {
  av_packet_free(&packet_);
  av_frame_free(&source_);
  av_frame_free(&frame_);
  sws_freeContext(converter_);
  avcodec_free_context(&codec_);
}

std::unique_ptr<FfmpegEncoder> FfmpegEncoder::Open(const EncoderKind& kind, int width, int height,
                                                   const EncoderSettings& settings, bool probe) {
  const AVCodec* codec = avcodec_find_encoder_by_name(kind.encoder);
  if (!codec || (kind.evenSize && (width % 2 || height % 2))) return nullptr;
  std::unique_ptr<FfmpegEncoder> encoder(new FfmpegEncoder(kind, width, height));
  AVCodecContext* c = encoder->codec_ = avcodec_alloc_context3(codec);
  if (!c) return nullptr;
  c->width = width;
  c->height = height;
  c->pix_fmt = kind.pixelFormat;
  // One tick a frame. MPEG-4 Part 2 keeps its time base in 16 bits; the
  // rates video uses fit it exactly, any other is brought as near as fits.
  av_reduce(&c->time_base.num, &c->time_base.den, settings.frameRate.den, settings.frameRate.num, 65535);
  c->framerate = av_inv_q(c->time_base);
  c->gop_size = settings.keyRate > 0 ? settings.keyRate : kLongestKeyInterval;
  c->max_b_frames = 0;
  // Slice threads only: frame threads would hold frames back, and every
  // frame handed in must come out of the same call. A probe encodes nothing
  // and its output format does not depend on the threads: it starts none.
  c->thread_type = FF_THREAD_SLICE;
  c->thread_count = probe ? 1 : ThreadCount(height);
  if (kind.quality == QualityControl::kQuantizer) {
    c->flags |= AV_CODEC_FLAG_QSCALE;
    c->global_quality = static_cast<int>(Quantizer(settings.quality) * FF_QP2LAMBDA);
  }
  if (kind.quality == QualityControl::kRateFactor)
    av_opt_set_double(c->priv_data, "crf", RateFactor(settings.quality), 0);
  AVDictionary* options = nullptr;
  av_dict_parse_string(&options, kind.options, "=", " ", 0);
  int result = avcodec_open2(c, codec, &options);
  av_dict_free(&options);
  if (result < 0) return nullptr;
  encoder->appliedQuality_ = settings.quality;
  if (probe) return encoder;
  encoder->frame_ = av_frame_alloc();
  encoder->source_ = av_frame_alloc();
  encoder->packet_ = av_packet_alloc();
  if (!encoder->frame_ || !encoder->source_ || !encoder->packet_) return nullptr;
  encoder->source_->format = AV_PIX_FMT_BGR24;
  encoder->source_->width = width;
  encoder->source_->height = height;
  encoder->frame_->format = kind.pixelFormat;
  encoder->frame_->width = width;
  encoder->frame_->height = height;
  if (av_frame_get_buffer(encoder->frame_, 0) < 0 || !encoder->SetUpConverter()) return nullptr;
  return encoder;
}

bool FfmpegEncoder::SetUpConverter() {
  converter_ = sws_alloc_context();
  if (!converter_) return false;
  av_opt_set_int(converter_, "srcw", width_, 0);
  av_opt_set_int(converter_, "srch", height_, 0);
  av_opt_set_int(converter_, "src_format", AV_PIX_FMT_BGR24, 0);
  av_opt_set_int(converter_, "dstw", width_, 0);
  av_opt_set_int(converter_, "dsth", height_, 0);
  av_opt_set_int(converter_, "dst_format", kind_.pixelFormat, 0);
  av_opt_set_int(converter_, "sws_flags", SWS_BICUBIC, 0);
  av_opt_set_int(converter_, "threads", ThreadCount(height_), 0);
  if (sws_init_context(converter_, nullptr, nullptr) < 0) return false;
  return true;
}

namespace {

void KeepCallersPixels(void*, uint8_t*) {}

}  // namespace

bool FfmpegEncoder::Convert(const BYTE* pixels, bool bottomUp) {
  // swscale converts in slice threads only through its frame interface,
  // which wants a counted buffer: the caller's pixels are lent as one that
  // frees nothing.
  int stride = ((24 * width_ + 31) / 32) * 4;
  size_t size = static_cast<size_t>(stride) * height_;
  source_->buf[0] = av_buffer_create(const_cast<BYTE*>(pixels), size, KeepCallersPixels, nullptr,
                                     AV_BUFFER_FLAG_READONLY);
  if (!source_->buf[0]) return false;
  source_->data[0] = const_cast<BYTE*>(bottomUp ? pixels + static_cast<ptrdiff_t>(stride) * (height_ - 1) : pixels);
  source_->linesize[0] = bottomUp ? -stride : stride;
  bool converted = sws_scale_frame(converter_, frame_, source_) >= 0;
  av_buffer_unref(&source_->buf[0]);
  return converted;
}

const BYTE* FfmpegEncoder::Extradata() const {
  return codec_->extradata;
}

size_t FfmpegEncoder::ExtradataSize() const {
  return codec_->extradata ? static_cast<size_t>(codec_->extradata_size) : 0;
}

WORD FfmpegEncoder::BitCount() const {
  return codec_->bits_per_coded_sample > 0 ? static_cast<WORD>(codec_->bits_per_coded_sample) : 24;
}

void FfmpegEncoder::ApplyQuality(LONG quality) {
  switch (kind_.quality) {
    case QualityControl::kNone:
    case QualityControl::kJpegQuality:
      break;
    case QualityControl::kQuantizer:
      // MPEG encoders with a fixed quantizer read it from every frame.
      frame_->quality = static_cast<int>(Quantizer(quality) * FF_QP2LAMBDA);
      break;
    case QualityControl::kRateFactor:
      // x264 picks up a changed rate factor at the next frame.
      if (quality != appliedQuality_) av_opt_set_double(codec_->priv_data, "crf", RateFactor(quality), 0);
      break;
  }
  appliedQuality_ = quality;
}

LRESULT FfmpegEncoder::Encode(const BYTE* pixels, bool bottomUp, bool forceKey, LONG quality, void* out,
                              size_t capacity, DWORD* size, bool* key) {
  if (!frame_) return ICERR_BADHANDLE;
  if (av_frame_make_writable(frame_) < 0) return ICERR_MEMORY;
  if (!Convert(pixels, bottomUp)) return ICERR_INTERNAL;
  ApplyQuality(quality);
  frame_->pts = nextPts_++;
  frame_->pict_type = forceKey ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  if (avcodec_send_frame(codec_, frame_) < 0) return ICERR_INTERNAL;
  // The encoders are set up without delay, so the frame's packet is ready.
  if (avcodec_receive_packet(codec_, packet_) < 0) return ICERR_INTERNAL;
  LRESULT result = ICERR_OK;
  if (static_cast<size_t>(packet_->size) > capacity) {
    result = ICERR_MEMORY;
  } else {
    std::memcpy(out, packet_->data, static_cast<size_t>(packet_->size));
    *size = static_cast<DWORD>(packet_->size);
    *key = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
  }
  av_packet_unref(packet_);
  return result;
}
