// An FFmpeg video decoder for one compressed AVI stream, chosen by the
// format's FOURCC, with its pictures converted into BGR DIB rows. Motion
// JPEG frames are decoded by libjpeg-turbo straight into the DIB instead;
// a frame that it refuses goes to FFmpeg's decoder.
#pragma once

#include "codecs/decoder_thread_budget.h"
#include "codecs/dib_picture.h"
#include "codecs/jpeg_decoder.h"

#include <platform/types.h>

#include <cstdint>
#include <memory>
#include <optional>

struct AVBSFContext;
struct AVCodec;
struct AVCodecContext;
struct AVPacket;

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
  // A Motion JPEG frame is decoded when its picture is converted, so its
  // data must stay as it is until then (or until the next Send or Flush).
  bool Send(const BYTE* data, size_t size, int64_t position);
  // The next picture and the position of the packet that coded it (-1 when
  // the decoder does not tell), or false.
  bool Receive(int64_t* position);
  // Whether the codec may output pictures in another order than it gets
  // them (B-frames).
  bool Reorders() const { return reorders_; }
  // Whether frames go to libjpeg-turbo first: Motion JPEG, whose frames
  // also decode each on its own, in any order.
  bool DecodesJpeg() const { return jpeg_ != nullptr; }
  // Whether decoding can start at this key frame's packet and give every
  // picture shown from it on: no picture coded after it is shown before it.
  // True for a stream seen or declared to have no B-frames, for an H.264
  // IDR picture and for an MPEG-4 group of VOPs marked closed; false where
  // it cannot tell.
  bool StartsClosedGroup(const BYTE* data, size_t size) const;
  // How many packets after its own a picture comes out, by the codec's
  // reordering alone (not counting frame threads); known once a picture came.
  int ReorderDepth() const;
  // Writes the last received picture, scaled to the output's size.
  bool Convert(BYTE* bits, int width, int height, int bitCount, bool topDown);

  static constexpr size_t kPadding = 64;

 private:
  VideoDecoder() = default;
  static std::unique_ptr<VideoDecoder> Open(const AVCodec* codec, const BITMAPINFOHEADER& header,
                                            const BYTE* extradata, size_t extradataSize);
  bool SendToFfmpeg(const BYTE* data, size_t size, int64_t position);
  bool SendPacket(AVPacket* packet);
  bool OpenUnpacker();
  bool ConvertFfmpegPicture(BYTE* bits, int width, int height, int bitCount, bool topDown);

  // A Motion JPEG frame sent and not yet decoded.
  struct JpegFrame {
    const BYTE* data = nullptr;
    size_t size = 0;
    int64_t position = -1;
  };
  AVCodecContext* context_ = nullptr;
  std::optional<DecoderThreadShare> threadShare_;  // while context_ is open, if it has threads
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  DibPictureConverter converter_;
  // MPEG-4 streams: unpacks B-frames that a packed stream holds in the
  // chunk of the frame before.
  AVBSFContext* unpacker_ = nullptr;
  bool reorders_ = false;
  bool pictureSeen_ = false;  // has_b_frames is known once a picture came
  std::unique_ptr<JpegDecoder> jpeg_;  // Motion JPEG streams only
  JpegFrame sent_;                     // waits for Receive
  JpegFrame received_;                 // waits for Convert
};

}  // namespace avifile
