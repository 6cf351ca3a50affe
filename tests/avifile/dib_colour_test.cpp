// The conversion into DIB rows follows the colour matrix that a picture
// names, through every scaler it makes on the way.
#include "codecs/dib_picture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace {

struct Planes {
  std::vector<uint8_t> y, u, v;
  const uint8_t* data[4];
  int strides[4];
};

// A 4:2:0 picture of strong colour, where BT.601 and BT.709 differ most.
Planes ColourfulPicture(int width, int height) {
  Planes p;
  p.y.resize(static_cast<size_t>(width * height));
  p.u.resize(static_cast<size_t>(width * height / 4));
  p.v.resize(p.u.size());
  for (size_t i = 0; i < p.y.size(); ++i) p.y[i] = static_cast<uint8_t>(60 + i % 120);
  for (size_t i = 0; i < p.u.size(); ++i) {
    p.u[i] = static_cast<uint8_t>(i % 2 ? 40 : 220);
    p.v[i] = static_cast<uint8_t>(i % 3 ? 220 : 40);
  }
  p.data[0] = p.y.data();
  p.data[1] = p.u.data();
  p.data[2] = p.v.data();
  p.data[3] = nullptr;
  p.strides[0] = width;
  p.strides[1] = p.strides[2] = width / 2;
  p.strides[3] = 0;
  return p;
}

std::vector<BYTE> Convert(DibPictureConverter& converter, const Planes& planes, AVColorSpace space, int width,
                          int height) {
  std::vector<BYTE> dib(static_cast<size_t>((width * 3 + 3) & ~3) * static_cast<size_t>(height));
  const DibPictureConverter::Source source = {planes.data, planes.strides, AV_PIX_FMT_YUV420P, 64, 32, space,
                                              AVCOL_RANGE_MPEG};
  EXPECT_TRUE(converter.Convert(source, dib.data(), width, height, 24, false));
  return dib;
}

}  // namespace

// A converter whose scaler is made anew for another size keeps converting
// with the picture's matrix: its output is a fresh converter's.
TEST(DibColour, ANewScalerForAnotherSizeKeepsThePicturesMatrix) {
  const Planes planes = ColourfulPicture(64, 32);
  DibPictureConverter used;
  Convert(used, planes, AVCOL_SPC_BT709, 64, 32);
  for (const auto& [width, height] : {std::pair{48, 24}, std::pair{40, 20}}) {
    SCOPED_TRACE(width);
    DibPictureConverter fresh;
    const std::vector<BYTE> expected = Convert(fresh, planes, AVCOL_SPC_BT709, width, height);
    EXPECT_EQ(Convert(used, planes, AVCOL_SPC_BT709, width, height), expected);
    DibPictureConverter other;
    EXPECT_NE(Convert(other, planes, AVCOL_SPC_BT470BG, width, height), expected) << "the matrices did not differ";
  }
}
