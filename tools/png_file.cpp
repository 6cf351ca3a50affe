/*
 * Flips and reorders bottom-up BGR frames into top-down RGB, and writes such pictures as PNG
 * files. WritePng compresses the single picture completely in memory before it opens the file, so
 * an encoder failure leaves the path untouched.
 */
#include "png_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

RgbPicture FromBottomUpBgr(const uint8_t* rows, int width, int height, size_t stride) {
  RgbPicture picture{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
  for (int y = 0; y < height; ++y) {
    // The last source row becomes the first target row: with height 480, y = 0 reads row 479.
    // Source rows step by stride, target rows by width * 3.
    const uint8_t* source = rows + static_cast<size_t>(height - 1 - y) * stride;
    uint8_t* target = &picture.pixels[static_cast<size_t>(y) * width * 3];
    for (size_t x = 0; x < static_cast<size_t>(width); ++x) {
      target[3 * x] = source[3 * x + 2];
      target[3 * x + 1] = source[3 * x + 1];
      target[3 * x + 2] = source[3 * x];
    }
  }
  return picture;
}

namespace {

// These deleters let every early return below release the FFmpeg objects already allocated.
struct CodecContextFree {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFree {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFree {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

}  // namespace

bool WritePng(const std::string& path, const RgbPicture& picture) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
  // An empty picture is turned away here, before its sizes reach the encoder.
  if (!codec || picture.width <= 0 || picture.height <= 0) return false;
  std::unique_ptr<AVCodecContext, CodecContextFree> context(avcodec_alloc_context3(codec));
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  if (!context || !frame || !packet) return false;
  context->width = picture.width;
  context->height = picture.height;
  context->pix_fmt = AV_PIX_FMT_RGB24;
  // The encoder needs a time base to open, though a single picture has no timing; one second per
  // tick serves.
  context->time_base = {1, 1};
  if (avcodec_open2(context.get(), codec, nullptr) < 0) return false;
  frame->format = AV_PIX_FMT_RGB24;
  frame->width = picture.width;
  frame->height = picture.height;
  // The encoder only reads the frame, so it can point at the picture's rows.
  frame->data[0] = const_cast<uint8_t*>(picture.pixels.data());
  frame->linesize[0] = picture.width * 3;
  // One picture goes in, the null frame ends the input, and the one packet that comes out is the
  // whole PNG file.
  if (avcodec_send_frame(context.get(), frame.get()) < 0 || avcodec_send_frame(context.get(), nullptr) < 0 ||
      avcodec_receive_packet(context.get(), packet.get()) < 0)
    return false;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool written = std::fwrite(packet->data, 1, packet->size, file) == static_cast<size_t>(packet->size);
  // Closing comes first in the test so that it happens even after a short write, and its own
  // failure to flush counts as a failed write.
  if (std::fclose(file) == 0 && written) return true;
  // Only a file of our own making goes, never a device written to.
  std::error_code error;
  if (std::filesystem::is_regular_file(path, error)) std::filesystem::remove(path, error);
  return false;
}
