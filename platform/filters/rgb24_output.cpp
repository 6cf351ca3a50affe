#include "rgb24_output.h"

#include <cstdlib>

MediaType Rgb24TypeFor(const VIDEOINFOHEADER& input) {
  VIDEOINFOHEADER out = input;
  BITMAPINFOHEADER& bih = out.bmiHeader;
  bih = BITMAPINFOHEADER{};
  bih.biSize = sizeof(BITMAPINFOHEADER);
  bih.biWidth = input.bmiHeader.biWidth;
  bih.biHeight = std::abs(input.bmiHeader.biHeight);
  bih.biPlanes = 1;
  bih.biBitCount = 24;
  bih.biCompression = BI_RGB;
  bih.biSizeImage = static_cast<DWORD>(Rgb24Stride(bih.biWidth) * bih.biHeight);
  return MediaType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, out);
}

HRESULT CheckRgb24Output(const AM_MEDIA_TYPE& input, const AM_MEDIA_TYPE& output) {
  const VIDEOINFOHEADER* in = VideoInfoOf(input);
  const VIDEOINFOHEADER* out = VideoInfoOf(output);
  if (!in || !out || !(output.majortype == MEDIATYPE_Video) || !(output.subtype == MEDIASUBTYPE_RGB24))
    return VFW_E_TYPE_NOT_ACCEPTED;
  const BITMAPINFOHEADER& bih = out->bmiHeader;
  const bool same = bih.biBitCount == 24 && bih.biCompression == BI_RGB && bih.biWidth == in->bmiHeader.biWidth &&
                    bih.biHeight == std::abs(in->bmiHeader.biHeight);
  return same ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

void ScaleToRgb24(SwsContext* scaler, const uint8_t* const planes[], const int strides[], int sourceRows, LONG width,
                  LONG rows, BYTE* target) {
  const LONG stride = Rgb24Stride(width);
  // Bottom-up: the top row goes last in memory.
  uint8_t* rowsOut[4] = {target + static_cast<size_t>(stride) * (rows - 1)};
  int strideOut[4] = {-stride};
  sws_scale(scaler, planes, strides, 0, sourceRows, rowsOut, strideOut);
}
