#include <tobrix.h>

#include <cstring>

namespace {

// Rows are padded to whole 32-bit words. A top-down image (negative height)
// has as many bytes as the bottom-up one, so the height counts without its
// sign.
void ComputeImageSize(BITMAPINFOHEADER* header) {
  const DWORD stride = ((static_cast<DWORD>(header->biBitCount) * static_cast<DWORD>(header->biWidth) + 31) / 32) * 4;
  const DWORD height = static_cast<DWORD>(header->biHeight);
  header->biSizeImage = stride * (header->biHeight < 0 ? 0u - height : height);
}

}  // namespace

TOBRIX_API void SetupBMIHeader(BITMAPINFOHEADER* header, int width, int height, int bitsPerPixel,
                               unsigned long compression) {
  if (!header) return;
  std::memset(header, 0, sizeof(*header));
  header->biSize = sizeof(BITMAPINFOHEADER);
  header->biWidth = width;
  header->biHeight = height;
  header->biBitCount = static_cast<WORD>(bitsPerPixel);
  ComputeImageSize(header);
  header->biPlanes = 1;
  header->biCompression = static_cast<DWORD>(compression);
}

TOBRIX_API void UpdateBMIHeader(BITMAPINFOHEADER* header, int width, int height, int bitsPerPixel,
                                unsigned long compression) {
  if (!header) return;
  header->biSize = sizeof(BITMAPINFOHEADER);
  if (width != -1) header->biWidth = width;
  if (height != -1) header->biHeight = height;
  if (bitsPerPixel != -1) header->biBitCount = static_cast<WORD>(bitsPerPixel);
  ComputeImageSize(header);
  header->biPlanes = 1;
  // Only the low 32 bits are a compression code, so -1 of any width keeps.
  if (static_cast<DWORD>(compression) != 0xFFFFFFFF) header->biCompression = static_cast<DWORD>(compression);
}
