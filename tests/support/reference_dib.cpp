/*
 * Scales and converts a picture with libswscale into a frame allocated here, then copies its rows
 * into a DIB buffer, the bottom row first unless topDown is set. The AVFrame overload unpacks the
 * frame's fields and calls the other. The result is empty when the scaler, the buffer or the
 * conversion fails.
 */
#include "reference_dib.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <cstring>

std::vector<uint8_t> ReferenceDib(const uint8_t* const planes[], const int strides[], AVPixelFormat format,
                                  int sourceWidth, int sourceHeight, int width, int height, int bitCount,
                                  bool topDown) {
  const AVPixelFormat target = bitCount == 32 ? AV_PIX_FMT_BGR0 : AV_PIX_FMT_BGR24;
  SwsContext* scaler = sws_getContext(sourceWidth, sourceHeight, format, width, height, target, SWS_BICUBIC, nullptr,
                                      nullptr, nullptr);
  AVFrame* picture = av_frame_alloc();
  // av_frame_get_buffer sizes the picture from format, width and height, so they are set before
  // it.
  picture->format = target;
  picture->width = width;
  picture->height = height;
  std::vector<uint8_t> dib;
  if (scaler && av_frame_get_buffer(picture, 0) >= 0 &&
      sws_scale(scaler, planes, strides, 0, sourceHeight, picture->data, picture->linesize) == height) {
    const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(bitCount / 8);
    const size_t stride = (rowBytes + 3) & ~size_t{3};
    // The zero fill also gives the padding bytes a fixed value.
    dib.assign(stride * static_cast<size_t>(height), 0);
    // At height 480, picture row 0 goes to DIB row 479 when topDown is false.
    for (int y = 0; y < height; ++y)
      std::memcpy(dib.data() + stride * static_cast<size_t>(topDown ? y : height - 1 - y),
                  picture->data[0] + static_cast<size_t>(picture->linesize[0]) * static_cast<size_t>(y), rowBytes);
  }
  av_frame_free(&picture);
  sws_freeContext(scaler);
  return dib;
}

std::vector<uint8_t> ReferenceDib(const AVFrame& frame, int width, int height, int bitCount, bool topDown) {
  return ReferenceDib(frame.data, frame.linesize, static_cast<AVPixelFormat>(frame.format), frame.width,
                      frame.height, width, height, bitCount, topDown);
}
