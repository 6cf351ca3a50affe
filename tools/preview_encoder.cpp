/*
 * Compresses 24-bit frames to JPEG through a Video for Windows MJPG compressor. Open sets up one
 * compression sequence for a fixed size, and Encode then runs each frame through it; Open must
 * have succeeded first.
 */
#include "preview_encoder.h"

#include "stream_format.h"

namespace {

constexpr DWORD kMjpg = mmioFOURCC('M', 'J', 'P', 'G');
// A view in a browser wants small pictures more than fine ones: about the
// quality of `ffmpeg -q:v 6`.
constexpr LONG kViewQuality = 7000;

}  // namespace

PreviewEncoder::~PreviewEncoder() { ICCompressorFree(&compressor_); }

bool PreviewEncoder::Open(int width, int height) {
  compressor_.cbSize = sizeof(COMPVARS);
  compressor_.fccType = ICTYPE_VIDEO;
  compressor_.fccHandler = kMjpg;
  compressor_.hic = ICOpen(ICTYPE_VIDEO, kMjpg, ICMODE_COMPRESS);
  compressor_.lQ = kViewQuality;
  // A key frame every frame, so that each JPEG stands alone and skipped ones are not missed.
  compressor_.lKey = 1;
  if (!compressor_.hic) return false;
  BITMAPINFO input{};
  input.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  input.bmiHeader.biWidth = width;
  // A positive height means bottom-up rows, the order Encode's pixels must have.
  input.bmiHeader.biHeight = height;
  input.bmiHeader.biPlanes = 1;
  input.bmiHeader.biBitCount = 24;
  input.bmiHeader.biCompression = BI_RGB;
  input.bmiHeader.biSizeImage = static_cast<DWORD>(Rgb24FrameBytes(width, height));
  return ICSeqCompressFrameStart(&compressor_, &input) != 0;
}

bool PreviewEncoder::Encode(const uint8_t* pixels, std::vector<uint8_t>* jpeg) {
  BOOL key = FALSE;
  LONG size = 0;
  const auto* data = static_cast<const uint8_t*>(
      ICSeqCompressFrame(&compressor_, 0, const_cast<uint8_t*>(pixels), &key, &size));
  if (!data || size <= 0) return false;
  // Copied out, because the returned data lies in the compressor's own buffer.
  jpeg->assign(data, data + size);
  return true;
}
