/*
 * Checks the text that DumpFCC and DumpBIH write to the debug output. Cases run one at a time
 * under a fresh DbgCapture, and the whole captured text is compared, so a stray character fails as
 * surely as a missing one.
 */
#include "support/dbg_capture.h"

#include <tobrix.h>

#include <gtest/gtest.h>

#include <string>

TEST(DumpFCC, WritesTheFourBytesLowestFirst) {
  struct Case {
    unsigned long fcc;
    std::string text;
  };
  // Bytes are read from the low end: 0x73646976 holds 0x76 'v', 0x69 'i', 0x64 'd', 0x73 's' and
  // prints "vids".
  const Case cases[] = {
      {0, "????"},
      {0x73646976, "vids"},
      {0x32595559, "YUY2"},
      {0x01504A4D, "MJP?"},  // 'M' 'J' 'P' 0x01
      {0x1F20207F, "\x7f  ?"},  // 0x7F is kept, 0x20 is the first byte kept, 0x1F is not
      {0xFF80C3E9, "\xe9\xc3\x80\xff"},  // high bytes pass unchanged
      {0x7325640A, "?d%s"},  // a '%' is text, never a conversion
      {0xABCD00000000 | 0x2034504DUL, "MP4 "},  // only the low 32 bits are a code
  };
  for (const Case& c : cases) {
    DbgCapture capture;
    DumpFCC(c.fcc);
    EXPECT_EQ(capture.Text(), c.text) << std::hex << c.fcc;
  }
}

TEST(DumpBIH, OneLineSummary) {
  struct Case {
    BITMAPINFOHEADER header;
    std::string line;
  };
  auto header = [](LONG width, LONG height, WORD bits, DWORD size, DWORD compression) {
    BITMAPINFOHEADER h = {};
    h.biSize = 40;
    h.biWidth = width;
    h.biHeight = height;
    h.biBitCount = bits;
    h.biSizeImage = size;
    h.biCompression = compression;
    return h;
  };
  // The hex code is padded to four digits and grows when it needs more: 3 prints as 0003h,
  // 0x32595559 as 32595559h. A negative height keeps its sign.
  const Case cases[] = {
      {header(320, 240, 24, 230400, 0), "BIH: 320 x 240 x 24 (230400)  codec: ???? (0000h)\n"},
      {header(720, 576, 16, 829440, 0x32595559), "BIH: 720 x 576 x 16 (829440)  codec: YUY2 (32595559h)\n"},
      {header(640, -480, 32, 1228800, 3), "BIH: 640 x -480 x 32 (1228800)  codec: ???? (0003h)\n"},
      {header(16, 16, 12, 384, 0x7325), "BIH: 16 x 16 x 12 (384)  codec: %s?? (7325h)\n"},
  };
  for (const Case& c : cases) {
    DbgCapture capture;
    BITMAPINFOHEADER h = c.header;
    DumpBIH(&h);
    EXPECT_EQ(capture.Text(), c.line);
  }
}

TEST(DumpBIH, NullHeaderWritesNothing) {
  DbgCapture capture;
  DumpBIH(nullptr);
  EXPECT_EQ(capture.Text(), "");
}
