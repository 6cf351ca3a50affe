/*
 * Offers a single RGB24 type for a video input and accepts only outputs that agree with it in size
 * and layout. OutputTypes builds the type and CheckTransform tests a proposed one by the same
 * rules, so the two must change together.
 */
#include "rgb24_output.h"

#include <cstdlib>

std::vector<MediaType> Rgb24TransformFilter::OutputTypes(const AM_MEDIA_TYPE& type) {
  const VIDEOINFOHEADER* in = VideoInfoOf(type);
  if (!in) return {};
  const VIDEOINFOHEADER& input = *in;
  // The copy keeps the input's rectangles, bit rate and frame time; only the bitmap header is
  // rebuilt.
  VIDEOINFOHEADER out = input;
  BITMAPINFOHEADER& bih = out.bmiHeader;
  bih = BITMAPINFOHEADER{};
  bih.biSize = sizeof(BITMAPINFOHEADER);
  bih.biWidth = input.bmiHeader.biWidth;
  bih.biHeight = std::abs(input.bmiHeader.biHeight);
  bih.biPlanes = 1;
  bih.biBitCount = 24;
  bih.biCompression = BI_RGB;
  // At 90x60 a row is 272 bytes, 270 and two of padding, which makes 16320.
  bih.biSizeImage = static_cast<DWORD>(Rgb24Stride(bih.biWidth) * bih.biHeight);
  return {MediaType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, out)};
}

HRESULT Rgb24TransformFilter::CheckTransform(const AM_MEDIA_TYPE& input, const AM_MEDIA_TYPE& output) {
  const VIDEOINFOHEADER* in = VideoInfoOf(input);
  const VIDEOINFOHEADER* out = VideoInfoOf(output);
  if (!in || !out || !(output.majortype == MEDIATYPE_Video) || !(output.subtype == MEDIASUBTYPE_RGB24))
    return VFW_E_TYPE_NOT_ACCEPTED;
  const BITMAPINFOHEADER& bih = out->bmiHeader;
  const bool same = bih.biBitCount == 24 && bih.biCompression == BI_RGB && bih.biWidth == in->bmiHeader.biWidth &&
                    bih.biHeight == std::abs(in->bmiHeader.biHeight);
  return same ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}
