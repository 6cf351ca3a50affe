// One FFmpeg encoder fed with 24-bit BI_RGB frames.
#pragma once

#include "vcm_encoder.h"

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
  kJpegQuality, // a JPEG quality 1..100, a hundredth of the compressor's
};

// The library that encodes for a built-in compressor.
enum class EncoderLibrary {
  kFfmpeg,
  kLibjpegTurbo,  // Motion JPEG only
};

// A built-in compressor: the encoder behind a handler code.
struct EncoderKind {
  FOURCC fccHandler;
  EncoderLibrary library;
  const char* encoder;  // libavcodec encoder name, or the library's name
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

class FfmpegEncoder final : public VcmEncoder {
 public:
  // Null when FFmpeg refuses the size or the settings. A probe only tells
  // the output format and cannot encode.
  static std::unique_ptr<FfmpegEncoder> Open(const EncoderKind& kind, int width, int height,
                                             const EncoderSettings& settings, bool probe);
  ~FfmpegEncoder() override;
  FfmpegEncoder(const FfmpegEncoder&) = delete;
  FfmpegEncoder& operator=(const FfmpegEncoder&) = delete;

  const BYTE* Extradata() const override;
  size_t ExtradataSize() const override;
  WORD BitCount() const override;
  LRESULT Encode(const BYTE* pixels, bool bottomUp, bool forceKey, LONG quality, void* out, size_t capacity,
                 DWORD* size, bool* key) override;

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
