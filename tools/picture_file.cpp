/*
 * Converts frames to top-down RGB and writes such pictures to PNG or JPEG files. WritePicture
 * takes the format from the file name, has Encode compress the whole picture into one packet in
 * memory, and only then opens the file. A bad name or a failed encoding therefore leaves a file
 * already at that path as it was.
 */
#include "picture_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

RgbPicture FromBottomUpBgr(const uint8_t* rows, int width, int height, size_t stride) {
  RgbPicture picture{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
  for (int y = 0; y < height; ++y) {
    // Counts rows from the end to flip the picture: with height 4, target row 0 comes from source
    // row 3. The stride may be wider than width * 3, as padded rows are; the target has no
    // padding.
    const uint8_t* source = rows + static_cast<size_t>(height - 1 - y) * stride;
    uint8_t* target = &picture.pixels[static_cast<size_t>(y) * width * 3];
    for (size_t x = 0; x < static_cast<size_t>(width); ++x) {
      // Swaps blue and red: source bytes 10, 20, 30 become 30, 20, 10.
      target[3 * x] = source[3 * x + 2];
      target[3 * x + 1] = source[3 * x + 1];
      target[3 * x + 2] = source[3 * x];
    }
  }
  return picture;
}

namespace {

// FFmpeg's free functions take the address of a pointer and null it; here that is the deleter's
// own copy.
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

bool PictureFormatOf(const std::string& path, PictureFormat* format) {
  std::string extension = std::filesystem::path(path).extension().string();
  // tolower is undefined for negative values, which a plain char can hold in a non-ASCII name,
  // hence the cast to unsigned char.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == ".png") {
    *format = PictureFormat::kPng;
    return true;
  }
  if (extension == ".jpg" || extension == ".jpeg") {
    *format = PictureFormat::kJpeg;
    return true;
  }
  return false;
}

namespace {

// The picture as the encoder takes it: RGB rows for PNG; full-range 4:4:4
// YUV for JPEG, at the encoder's finest quantizer short of lossless.
bool Encode(PictureFormat format, const RgbPicture& picture, AVPacket* packet) {
  const AVCodec* codec = avcodec_find_encoder(format == PictureFormat::kPng ? AV_CODEC_ID_PNG : AV_CODEC_ID_MJPEG);
  if (!codec || picture.width <= 0 || picture.height <= 0) return false;
  std::unique_ptr<AVCodecContext, CodecContextFree> context(avcodec_alloc_context3(codec));
  std::unique_ptr<AVFrame, FrameFree> rgb(av_frame_alloc());
  if (!context || !rgb) return false;
  const AVPixelFormat encoded = format == PictureFormat::kPng ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_YUVJ444P;
  context->width = picture.width;
  context->height = picture.height;
  context->pix_fmt = encoded;
  context->time_base = {1, 1};
  if (format == PictureFormat::kJpeg) {
    // The flag asks for a fixed quantizer instead of a bit rate. Quality is given in lambda units,
    // so quantizer 2 is multiplied by FF_QP2LAMBDA.
    context->flags |= AV_CODEC_FLAG_QSCALE;
    context->global_quality = 2 * FF_QP2LAMBDA;
  }
  if (avcodec_open2(context.get(), codec, nullptr) < 0) return false;
  rgb->format = AV_PIX_FMT_RGB24;
  rgb->width = picture.width;
  rgb->height = picture.height;
  // The encoder only reads the frame, so it can point at the picture's rows.
  rgb->data[0] = const_cast<uint8_t*>(picture.pixels.data());
  // Rows lie back to back, so the line size is exactly three bytes a pixel: 1920 for a width of
  // 640.
  rgb->linesize[0] = picture.width * 3;
  AVFrame* input = rgb.get();
  std::unique_ptr<AVFrame, FrameFree> yuv;
  if (encoded != AV_PIX_FMT_RGB24) {
    yuv.reset(av_frame_alloc());
    if (!yuv) return false;
    yuv->format = encoded;
    yuv->width = picture.width;
    yuv->height = picture.height;
    // The frame carries the same quality as the context, so that both name one quantizer.
    yuv->quality = context->global_quality;
    SwsContext* converter = sws_getContext(picture.width, picture.height, AV_PIX_FMT_RGB24, picture.width,
                                           picture.height, encoded, SWS_BICUBIC, nullptr, nullptr, nullptr);
    // Both sizes are equal, so only the pixel format changes. sws_scale returns the number of rows
    // it wrote, and anything short of the full height counts as failure.
    const bool converted = converter && av_frame_get_buffer(yuv.get(), 0) >= 0 &&
                           sws_scale(converter, rgb->data, rgb->linesize, 0, picture.height, yuv->data,
                                     yuv->linesize) == picture.height;
    // Freed before the result is looked at, so the failing path releases it too; a null converter
    // is accepted.
    sws_freeContext(converter);
    if (!converted) return false;
    input = yuv.get();
  }
  // The null frame tells the encoder that no more input comes, so it gives out a packet it might
  // otherwise hold back.
  return avcodec_send_frame(context.get(), input) >= 0 && avcodec_send_frame(context.get(), nullptr) >= 0 &&
         avcodec_receive_packet(context.get(), packet) >= 0;
}

}  // namespace

bool WritePicture(const std::string& path, const RgbPicture& picture) {
  PictureFormat format;
  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  // The order matters: format is set only once PictureFormatOf has succeeded, and Encode must not
  // see it before.
  if (!PictureFormatOf(path, &format) || !packet || !Encode(format, picture, packet.get())) return false;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool written = std::fwrite(packet->data, 1, packet->size, file) == static_cast<size_t>(packet->size);
  // fclose flushes buffered bytes and can fail where fwrite did not, as on a full disk. It stands
  // first so that the file is closed even after a short write.
  if (std::fclose(file) == 0 && written) return true;
  // Only a file of our own making goes, never a device written to.
  std::error_code error;
  if (std::filesystem::is_regular_file(path, error)) std::filesystem::remove(path, error);
  return false;
}
