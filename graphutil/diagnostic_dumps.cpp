#include <tobrix.h>
#include <tobrix/dbg.h>

TOBRIX_API void DumpFCC(unsigned long fcc) {
  // Control characters would garble the log line; everything else, '%'
  // included, is printed as it stands.
  char text[5];
  for (int i = 0; i < 4; ++i) {
    const unsigned char byte = static_cast<unsigned char>(fcc >> (8 * i));
    text[i] = byte < 0x20 ? '?' : static_cast<char>(byte);
  }
  text[4] = '\0';
  dbg("%s", text);
}

TOBRIX_API void DumpBIH(BITMAPINFOHEADER* header) {
  if (!header) return;
  dbg("BIH: %d x %d x %d (%d)", header->biWidth, header->biHeight, static_cast<int>(header->biBitCount),
      static_cast<int>(header->biSizeImage));
  dbg("  codec: ");
  DumpFCC(header->biCompression);
  dbg(" (%04xh)\n", header->biCompression);
}
