// An FFmpeg video decoder for one compressed AVI stream, chosen by the
// format's FOURCC, with its pictures converted into BGR DIB rows.
#pragma once

#include <platform/types.h>

#include <cstdint>
#include <memory>

struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace avifile {

class VideoDecoder {
 public:
  // Null when FFmpeg has no decoder for the format (or for the stream
  // handler, tried second).
  static std::unique_ptr<VideoDecoder> Create(const BITMAPINFOHEADER& header, const BYTE* format, size_t formatSize,
                                              FOURCC handler);
  ~VideoDecoder();

  void Flush();
  // data must be followed by kPadding readable zero bytes; null data drains.
  bool Send(const BYTE* data, size_t size, int64_t position);
  // The next picture and the position of the packet that coded it (-1 when
  // the decoder does not tell), or false.
  bool Receive(int64_t* position);
  // Whether the codec may output pictures in another order than it gets
  // them (B-frames).
  bool Reorders() const { return reorders_; }
  // Writes the last received picture, scaled to the output's size.
  bool Convert(BYTE* bits, int width, int height, int bitCount, bool topDown);

  static constexpr size_t kPadding = 64;

 private:
  VideoDecoder() = default;
  static std::unique_ptr<VideoDecoder> Open(const AVCodec* codec, const BITMAPINFOHEADER& header,
                                            const BYTE* extradata, size_t extradataSize);
  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwsContext* scaler_ = nullptr;
  AVFrame* padded_ = nullptr;
  bool reorders_ = false;  // pictures whose rows swscale overruns
};

}  // namespace avifile
