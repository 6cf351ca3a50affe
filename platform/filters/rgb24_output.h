// The RGB24 bottom-up DIB output that the decoder and the colour space
// converter both produce.
#pragma once

#include <platform/dshow_base.h>

extern "C" {
#include <libswscale/swscale.h>
}

// Bytes of one row: three a pixel, padded to four.
inline LONG Rgb24Stride(LONG width) {
  return (width * 3 + 3) & ~3;
}

// The output type for an input picture: its VIDEOINFOHEADER with an RGB24
// bottom-up bitmap of the same size.
MediaType Rgb24TypeFor(const VIDEOINFOHEADER& input);
// Whether `output` is that type for `input`.
HRESULT CheckRgb24Output(const AM_MEDIA_TYPE& input, const AM_MEDIA_TYPE& output);

// Converts a picture of `sourceRows` (top first) into `target`, an RGB24
// bottom-up bitmap of width × rows.
void ScaleToRgb24(SwsContext* scaler, const uint8_t* const planes[], const int strides[], int sourceRows, LONG width,
                  LONG rows, BYTE* target);
