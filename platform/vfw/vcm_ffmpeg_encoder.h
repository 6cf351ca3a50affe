// One FFmpeg encoder fed with 24-bit BI_RGB frames.
#pragma once

#include <platform/types.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
}

#include <cstddef>
#include <memory>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

// How a compressor's 0..10000 quality reaches its encoder.
enum class QualityControl {
  kNone,        // lossless: nothing to set
  kQuantizer,   // a fixed quantizer from 31 (quality 0) down to 1 (quality 10000)
  kRateFactor,  // x264's constant rate factor from 51 down to 0
};

// A built-in compressor: the FFmpeg encoder behind a handler code.
struct EncoderKind {
  FOURCC fccHandler;
  const char* encoder;  // libavcodec encoder name
  AVPixelFormat pixelFormat;
  QualityControl quality;
  DWORD flags;  // VIDCF_*
  const char16_t* name;
  const char16_t* description;
  const char* options;  // encoder options as "key=value key=value"
  bool evenSize;        // takes only even widths and heights
};

struct EncoderSettings {
  LONG quality;  // 0..10000
  LONG keyRate;  // a key frame every keyRate frames, 0 for none but the first
  AVRational frameRate;
};

class FfmpegEncoder {
 public:
  // Null when FFmpeg refuses the size or the settings. A probe only tells
  // the output format and cannot encode.
  static std::unique_ptr<FfmpegEncoder> Open(const EncoderKind& kind, int width, int height,
                                             const EncoderSettings& settings, bool probe);
  ~FfmpegEncoder();
  FfmpegEncoder(const FfmpegEncoder&) = delete;
  FfmpegEncoder& operator=(const FfmpegEncoder&) = delete;

  // The codec data that follows the output format's header.
  const BYTE* Extradata() const;
  size_t ExtradataSize() const;
  WORD BitCount() const;

  // Encodes one frame of rows of 3-byte pixels padded to 4 bytes, the bottom
  // row first when bottomUp, into out (capacity bytes). An ICERR_* code.
  LRESULT Encode(const BYTE* pixels, bool bottomUp, bool forceKey, LONG quality, void* out, size_t capacity,
                 DWORD* size, bool* key);

 private:
  FfmpegEncoder(const EncoderKind& kind, int width, int height);
  bool SetUpConverter();
  bool Convert(const BYTE* pixels, bool bottomUp);
  void ApplyQuality(LONG quality);

  const EncoderKind& kind_;
  int width_;
  int height_;
  AVCodecContext* codec_ = nullptr;
  SwsContext* converter_ = nullptr;
  AVFrame* frame_ = nullptr;   // the encoder's input
  AVFrame* source_ = nullptr;  // lends the caller's pixels to swscale
  AVPacket* packet_ = nullptr;
  LONG appliedQuality_ = -1;
  int64_t nextPts_ = 0;
};

// The largest frame any built-in encoder makes of width x height pixels.
size_t MaxCompressedFrameBytes(int width, int height);
