// The RGB24 bottom-up DIB output that the decoder and the colour space
// converter both produce.
#pragma once

#include <platform/dshow_base.h>

// Bytes of one row: three a pixel, padded to four.
inline LONG Rgb24Stride(LONG width) {
  return (width * 3 + 3) & ~3;
}

// Whether the colour space converter converts pictures of this type (its
// layouts, at sizes whose chroma is whole); the decoder unpacks the other
// raw pictures.
bool ColourSpaceConverterTakes(const AM_MEDIA_TYPE& input);

// A transform whose output is its input's VIDEOINFOHEADER with an RGB24
// bottom-up bitmap of the same size.
class Rgb24TransformFilter : public TransformFilter {
 public:
  using TransformFilter::TransformFilter;
  std::vector<MediaType> OutputTypes(const AM_MEDIA_TYPE& input) override;
  HRESULT CheckTransform(const AM_MEDIA_TYPE& input, const AM_MEDIA_TYPE& output) override;
};
