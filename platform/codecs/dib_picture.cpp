#include "dib_picture.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <utility>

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

// Below about half a 1080p picture, handing out slices costs about what
// converting them at once saves.
constexpr int64_t kSlicedPixels = 1 << 20;

// Memory of the caller's that an AVFrame refers to without owning it: the
// frame API of libswscale takes only reference-counted pictures, and would
// copy any other.
AVBufferRef* Borrowed(const uint8_t* data) {
  return av_buffer_create(const_cast<uint8_t*>(data), 1, [](void*, uint8_t*) {}, nullptr, 0);
}

}  // namespace

DibPictureConverter::~DibPictureConverter() {
  sws_freeContext(slicedScaler_);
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
  const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(bitCount / 8);
  const size_t stride = (rowBytes + 3) & ~size_t{3};
  // The DIB's row y of the picture, counted from the top.
  auto row = [&](int y) { return bits + stride * static_cast<size_t>(topDown ? y : height - 1 - y); };
  const int rowStep = topDown ? static_cast<int>(stride) : -static_cast<int>(stride);
  if (threads_ > 1 && width % kWholeBlock == 0 && int64_t{width} * height >= kSlicedPixels)
    return ConvertInSlices(source, row(0), rowStep, format, width, height);
  // A scaler for other sizes or formats is a new one.
  const ScalerKey key = {source.width, source.height, source.format, width, height, format, 1};
  if (!(scalerKey_ == key)) scalerColour_.reset();
  scalerKey_ = key;
  scaler_ = sws_getCachedContext(scaler_, source.width, source.height, source.format, width, height, format,
                                 kScalerFlags, nullptr, nullptr, nullptr);
  if (!scaler_) {
    scalerColour_.reset();
    return false;
  }
  if (!SetColour(scaler_, source, &scalerColour_)) return false;
  if (width % kWholeBlock == 0) {
    uint8_t* planes[4] = {row(0)};
    int strides[4] = {rowStep};
    return sws_scale(scaler_, source.planes, source.strides, 0, source.height, planes, strides) == height;
  }
  if (!PreparePicture(format, width, height)) return false;
  if (sws_scale(scaler_, source.planes, source.strides, 0, source.height, picture_->data, picture_->linesize) !=
      height)
    return false;
  // The padding after each row is zeroed: the DIB's memory may have held
  // another picture, so every byte of it is written.
  for (int y = 0; y < height; ++y) {
    std::memcpy(row(y), picture_->data[0] + static_cast<size_t>(picture_->linesize[0]) * static_cast<size_t>(y),
                rowBytes);
    std::memset(row(y) + rowBytes, 0, stride - rowBytes);
  }
  return true;
}

bool DibPictureConverter::SetColour(SwsContext* scaler, const Source& source, std::optional<Colour>* applied) {
  const Colour wanted = {source.colourSpace, source.range};
  if (*applied == wanted) return true;
  const AVPixFmtDescriptor* pixels = av_pix_fmt_desc_get(source.format);
  if (pixels && !(pixels->flags & AV_PIX_FMT_FLAG_RGB) && pixels->nb_components >= 3) {
    int* inverse = nullptr;
    int* table = nullptr;
    int sourceFull = 0, full = 0, brightness = 0, contrast = 0, saturation = 0;
    if (sws_getColorspaceDetails(scaler, &inverse, &sourceFull, &table, &full, &brightness, &contrast, &saturation) < 0)
      return false;
    // As the ffmpeg tool's scaler takes a frame's matrix: those that
    // libswscale has no coefficients for are BT.601's.
    int space = source.colourSpace;
    if (space < 1 || space > 10 || space == 8) space = AVCOL_SPC_BT470BG;
    const int* coefficients = sws_getCoefficients(space);
    if (source.range != AVCOL_RANGE_UNSPECIFIED) sourceFull = source.range == AVCOL_RANGE_JPEG;
    if (sws_setColorspaceDetails(scaler, coefficients, sourceFull, coefficients, full, brightness, contrast,
                                 saturation) < 0)
      return false;
  }
  *applied = wanted;
  return true;
}

bool DibPictureConverter::ConvertInSlices(const Source& source, uint8_t* top, int stride, AVPixelFormat format,
                                          int width, int height) {
  const ScalerKey key = {source.width, source.height, source.format, width, height, format, threads_};
  if (!slicedScaler_ || !(slicedKey_ == key)) {
    sws_freeContext(slicedScaler_);
    slicedScaler_ = sws_alloc_context();
    if (!slicedScaler_) return false;
    const std::pair<const char*, int64_t> options[] = {
        {"srcw", source.width}, {"srch", source.height}, {"src_format", source.format},
        {"dstw", width},        {"dsth", height},        {"dst_format", format},
        {"sws_flags", kScalerFlags}, {"threads", threads_}};
    bool set = true;
    for (const auto& [name, value] : options) set = set && av_opt_set_int(slicedScaler_, name, value, 0) >= 0;
    if (!set || sws_init_context(slicedScaler_, nullptr, nullptr) < 0) {
      sws_freeContext(slicedScaler_);
      slicedScaler_ = nullptr;
      return false;
    }
    slicedKey_ = key;
    slicedColour_.reset();
  }
  if (!SetColour(slicedScaler_, source, &slicedColour_)) return false;
  AVFrame* in = av_frame_alloc();
  AVFrame* out = av_frame_alloc();
  bool converted = false;
  if (in && out) {
    in->format = source.format;
    in->width = source.width;
    in->height = source.height;
    for (int plane = 0; plane < 4 && source.planes[plane]; ++plane) {
      in->data[plane] = const_cast<uint8_t*>(source.planes[plane]);
      in->linesize[plane] = source.strides[plane];
    }
    out->format = format;
    out->width = width;
    out->height = height;
    out->data[0] = top;
    out->linesize[0] = stride;
    in->buf[0] = Borrowed(source.planes[0]);
    out->buf[0] = Borrowed(top);
    converted = in->buf[0] && out->buf[0] && sws_scale_frame(slicedScaler_, out, in) >= 0;
  }
  av_frame_free(&in);
  av_frame_free(&out);
  return converted;
}
