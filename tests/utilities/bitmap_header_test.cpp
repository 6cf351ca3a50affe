/*
 * Checks the two helpers that fill and change a BITMAPINFOHEADER, mainly the image size they
 * derive. Each row is rounded up to a multiple of 4 bytes and multiplied by the height without its
 * sign. SetupBMIHeader must write the whole header, while UpdateBMIHeader changes only what it is
 * given but recomputes the size each time. The expected values are written out as numbers, so the
 * tests don't repeat the formula.
 */
#include <tobrix.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

BITMAPINFOHEADER Filled(unsigned char byte) {
  BITMAPINFOHEADER h;
  std::memset(&h, byte, sizeof(h));
  return h;
}

}  // namespace

TEST(SetupBMIHeader, FillsAnUncompressedHeader) {
  struct Case {
    int width, height, bits;
    unsigned long compression;
    DWORD sizeImage;
  };
  const Case cases[] = {
      {320, 240, 24, 0, 230400},  // stride 960
      {321, 240, 24, 0, 231360},  // stride 964
      {1, 1, 24, 0, 4},
      {3, 2, 8, 0, 8},
      {7, 3, 32, 0, 84},
      {720, 576, 16, 0x32595559, 829440},  // the rule holds whatever the compression
      {1, 1, 1, 0, 4},
      {0, 10, 24, 0, 0},
      {320, -240, 24, 0, 230400},  // top-down: the same number of bytes
      {0x10001, 1, 0x10018, 0, 0x30004},  // only the low 16 bits are a bit count
  };
  for (const Case& c : cases) {
    // Starting from 0xAB in each byte, a field that SetupBMIHeader left unwritten would show up as
    // garbage.
    BITMAPINFOHEADER h = Filled(0xAB);
    SetupBMIHeader(&h, c.width, c.height, c.bits, c.compression);
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biWidth, c.width);
    EXPECT_EQ(h.biHeight, c.height);
    EXPECT_EQ(h.biBitCount, static_cast<WORD>(c.bits));
    EXPECT_EQ(h.biSizeImage, c.sizeImage) << c.width << "x" << c.height << "x" << c.bits;
    EXPECT_EQ(h.biPlanes, 1);
    EXPECT_EQ(h.biCompression, c.compression);
    EXPECT_EQ(h.biXPelsPerMeter, 0);
    EXPECT_EQ(h.biYPelsPerMeter, 0);
    EXPECT_EQ(h.biClrUsed, 0u);
    EXPECT_EQ(h.biClrImportant, 0u);
  }
}

TEST(UpdateBMIHeader, ChangesWhatIsGivenAndRecomputesTheSize) {
  BITMAPINFOHEADER base;
  SetupBMIHeader(&base, 320, 240, 24, 0x47504A4D);
  base.biXPelsPerMeter = 11;
  base.biClrUsed = 12;
  struct Case {
    int width, height, bits;
    unsigned long compression;
    LONG wantWidth, wantHeight;
    WORD wantBits;
    DWORD wantSize, wantCompression;
  };
  // -1 keeps a number and all ones keeps the compression, while a compression of 0 is a real value
  // and replaces the old one. Where unsigned long has 64 bits, static_cast<unsigned long>(-1)
  // differs from 0xFFFFFFFF, and both must mean keep. A height of -2 is a real top-down height: 2
  // rows of 960 bytes make 1920.
  const Case cases[] = {
      {640, -1, -1, 0xFFFFFFFF, 640, 240, 24, 460800, 0x47504A4D},
      {-1, -1, -1, 0xFFFFFFFF, 320, 240, 24, 230400, 0x47504A4D},
      {-1, 480, 32, 0, 320, 480, 32, 614400, 0},
      {-1, -1, 8, static_cast<unsigned long>(-1), 320, 240, 8, 76800, 0x47504A4D},
      {-1, -2, -1, 0xFFFFFFFF, 320, -2, 24, 1920, 0x47504A4D},
  };
  for (const Case& c : cases) {
    BITMAPINFOHEADER h = base;
    UpdateBMIHeader(&h, c.width, c.height, c.bits, c.compression);
    EXPECT_EQ(h.biWidth, c.wantWidth);
    EXPECT_EQ(h.biHeight, c.wantHeight);
    EXPECT_EQ(h.biBitCount, c.wantBits);
    EXPECT_EQ(h.biSizeImage, c.wantSize);
    EXPECT_EQ(h.biCompression, c.wantCompression);
    EXPECT_EQ(h.biXPelsPerMeter, 11) << "other fields are kept";
    EXPECT_EQ(h.biClrUsed, 12u);
  }
}

TEST(UpdateBMIHeader, AllKeptStillSetsSizePlanesAndImageSize) {
  BITMAPINFOHEADER h = {};
  h.biWidth = 3;
  h.biHeight = 2;
  h.biBitCount = 8;
  h.biSizeImage = 999;
  h.biCompression = 5;
  // Nothing is given, yet the stale 999 must go: 3 pixels of 8 bits pad to 4 bytes, times 2 rows
  // is 8. The structure size and the planes, both zero before the call, are set as well.
  UpdateBMIHeader(&h, -1, -1, -1, 0xFFFFFFFF);
  EXPECT_EQ(h.biSize, 40u);
  EXPECT_EQ(h.biPlanes, 1);
  EXPECT_EQ(h.biSizeImage, 8u);
  EXPECT_EQ(h.biCompression, 5u);
}

TEST(BitmapHeaders, NullHeaderIsIgnored) {
  SetupBMIHeader(nullptr, 320, 240, 24, 0);
  UpdateBMIHeader(nullptr, 320, 240, 24, 0);
  SUCCEED() << "neither call touches memory without a header";
}
