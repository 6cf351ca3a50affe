#include "dib_picture.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <cstring>

namespace {

// One set of flags for every road, the one the ffmpeg tool uses for the
// conversions it inserts: bicubic, without SWS_ACCURATE_RND. At the same
// size the filter only matters where chroma is interpolated (NV12, YUY2,
// 4:1:1); there it matches the tool's output byte for byte, and planar
// 4:2:0 and 4:2:2 keep libswscale's fast unscaled path, which accurate
// rounding would leave for the generic scaler.
constexpr int kScalerFlags = SWS_BICUBIC;

// Rows of a multiple of 16 pixels are whole blocks for every path of
// libswscale: measured for each source format we convert, both output
// depths, same size and scaled, bottom-up and top-down; no byte outside the
// rows is touched. Other widths go through the padded picture.
constexpr int kWholeBlock = 16;

}  // namespace

DibPictureConverter::~DibPictureConverter() {
  sws_freeContext(scaler_);
  av_frame_free(&picture_);
}

bool DibPictureConverter::PreparePicture(AVPixelFormat format, int width, int height) {
  if (picture_ && picture_->format == format && picture_->width == width && picture_->height == height) return true;
  av_frame_free(&picture_);
  picture_ = av_frame_alloc();
  if (!picture_) return false;
  picture_->format = format;
  picture_->width = width;
  picture_->height = height;
  // FFmpeg's alignment leaves each row room for a whole last block.
  if (av_frame_get_buffer(picture_, 0) < 0) {
    av_frame_free(&picture_);
    return false;
  }
  return true;
}

bool DibPictureConverter::Convert(const Source& source, BYTE* bits, int width, int height, int bitCount,
                                  bool topDown) {
  if (!bits || source.width <= 0 || source.height <= 0 || width <= 0 || height <= 0 ||
      (bitCount != 24 && bitCount != 32))
    return false;
  const AVPixelFormat format = bitCount == 32 ? AV_PIX_FMT_BGR0 : AV_PIX_FMT_BGR24;
  scaler_ = sws_getCachedContext(scaler_, source.width, source.height, source.format, width, height, format,
                                 kScalerFlags, nullptr, nullptr, nullptr);
  if (!scaler_) return false;
  const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(bitCount / 8);
  const size_t stride = (rowBytes + 3) & ~size_t{3};
  // The DIB's row y of the picture, counted from the top.
  auto row = [&](int y) { return bits + stride * static_cast<size_t>(topDown ? y : height - 1 - y); };
  if (width % kWholeBlock == 0) {
    uint8_t* planes[4] = {row(0)};
    int strides[4] = {topDown ? static_cast<int>(stride) : -static_cast<int>(stride)};
    return sws_scale(scaler_, source.planes, source.strides, 0, source.height, planes, strides) == height;
  }
  if (!PreparePicture(format, width, height)) return false;
  if (sws_scale(scaler_, source.planes, source.strides, 0, source.height, picture_->data, picture_->linesize) !=
      height)
    return false;
  for (int y = 0; y < height; ++y)
    std::memcpy(row(y), picture_->data[0] + static_cast<size_t>(picture_->linesize[0]) * static_cast<size_t>(y),
                rowBytes);
  return true;
}
