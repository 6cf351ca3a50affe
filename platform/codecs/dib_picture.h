// Converts a picture of any pixel format libswscale reads (a decoder's
// frame, a camera's YUY2 or NV12, RGB32 rows) into a 24- or 32-bit BGR DIB:
// rows padded to four bytes, bottom-up or top-down, scaled to the DIB's size.
//
// libswscale's vector code stores whole blocks of pixels: at most widths it
// writes past the end of each row (in a bottom-up DIB, over the start of the
// row it wrote just before) or leaves the last pixels of a row unwritten
// when the stride has no room for a whole block. So the picture goes through
// a padded top-down picture of FFmpeg's and is copied into the DIB row by
// row, except at widths where the rows are whole blocks.
#pragma once

#include <platform/types.h>

#include <optional>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

struct SwsContext;

class DibPictureConverter {
 public:
  DibPictureConverter() = default;
  DibPictureConverter(const DibPictureConverter&) = delete;
  DibPictureConverter& operator=(const DibPictureConverter&) = delete;
  ~DibPictureConverter();

  // The source: planes with their strides (negative for rows stored bottom
  // up), top row first, of width × height pixels. A YUV picture's colour
  // matrix and range, where its stream names them, are those the ffmpeg tool
  // converts with; unnamed, the format's own (BT.601, and the range of a
  // yuvj format or else the limited one).
  struct Source {
    const uint8_t* const* planes;
    const int* strides;
    AVPixelFormat format;
    int width;
    int height;
    AVColorSpace colourSpace = AVCOL_SPC_UNSPECIFIED;
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
  };
  static Source Of(const AVFrame& frame) {
    return {frame.data,  frame.linesize,   static_cast<AVPixelFormat>(frame.format), frame.width,
            frame.height, frame.colorspace, frame.color_range};
  }

  // Threads that one large picture's conversion may use: libswscale cuts
  // it into slices converted at once. 1, the default, converts on the
  // calling thread alone.
  void SetThreads(int threads) { threads_ = threads > 1 ? threads : 1; }

  // Writes the DIB's rows, their padding zeroed, and no byte beyond them.
  // bitCount is 24 or 32. False when the formats or sizes are not ones
  // libswscale converts (or memory ran out); the DIB may then be partly
  // written.
  bool Convert(const Source& source, BYTE* bits, int width, int height, int bitCount, bool topDown);

 private:
  bool PreparePicture(AVPixelFormat format, int width, int height);
  // The colour details of the picture's YUV that a scaler was given, set
  // again when they change; none for a scaler just made, which may lie
  // where the one it replaced lay.
  struct Colour {
    AVColorSpace space;
    AVColorRange range;
    bool operator==(const Colour&) const = default;
  };
  static bool SetColour(SwsContext* scaler, const Source& source, std::optional<Colour>* applied);
  bool ConvertInSlices(const Source& source, uint8_t* top, int stride, AVPixelFormat format, int width, int height);

  // What a scaler converts, from and to.
  struct ScalerKey {
    int sourceWidth, sourceHeight, sourceFormat, width, height, format, threads;
    bool operator==(const ScalerKey&) const = default;
  };

  int threads_ = 1;
  SwsContext* scaler_ = nullptr;
  ScalerKey scalerKey_ = {};
  // The context that converts in slices, set up for slicedKey_.
  SwsContext* slicedScaler_ = nullptr;
  ScalerKey slicedKey_ = {};
  AVFrame* picture_ = nullptr;  // the padded top-down picture, kept for the next frame
  std::optional<Colour> scalerColour_;
  std::optional<Colour> slicedColour_;
};
