// The test pattern: colour bars that move four pixels a frame, the frame
// index as a row of black and white cells along the top edge (a white and a
// black marker cell, then 32 bits, lowest first) and as digits below it.
#include <platform/dshow.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

struct Rgb {
  BYTE r, g, b;
};

constexpr Rgb kBars[8] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                          {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
constexpr Rgb kWhite = {255, 255, 255};
constexpr Rgb kBlack = {0, 0, 0};

constexpr int kCodeCells = 34;  // marker pair and 32 bits

// 3x5 digits, one row per byte (bit 2 = left column).
constexpr BYTE kDigits[10][5] = {{7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7},
                                 {5, 5, 7, 1, 1}, {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1},
                                 {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7}};

// The geometry of the code row; cells are even so YUY2 pairs never straddle.
struct Code {
  LONG cell;
  LONG rows;
};

bool CodeFits(LONG width, LONG height, Code* code) {
  code->cell = std::max<LONG>(4, width / 48) & ~1;
  code->rows = std::min<LONG>(8, height / 4);
  return code->cell * kCodeCells <= width && height >= 16;
}

BYTE Luma(const Rgb& c) {
  return static_cast<BYTE>(std::lround(16 + (65.481 * c.r + 128.553 * c.g + 24.966 * c.b) / 255));
}
BYTE ChromaU(const Rgb& c) {
  return static_cast<BYTE>(std::lround(128 + (-37.797 * c.r - 74.203 * c.g + 112.0 * c.b) / 255));
}
BYTE ChromaV(const Rgb& c) {
  return static_cast<BYTE>(std::lround(128 + (112.0 * c.r - 93.786 * c.g - 18.214 * c.b) / 255));
}

// Writes into one packed format; y counts from the top of the picture.
class Canvas {
 public:
  Canvas(bool yuy2, LONG width, LONG height, BYTE* image)
      : yuy2_(yuy2), width_(width), height_(height), image_(image),
        stride_(yuy2 ? width * 2 : (width * 3 + 3) & ~3) {}

  size_t Size() const { return static_cast<size_t>(stride_) * height_; }
  BYTE* Row(LONG y) const { return image_ + static_cast<size_t>(yuy2_ ? y : height_ - 1 - y) * stride_; }
  LONG Stride() const { return stride_; }

  // Fills x0..x1 (exclusive, even bounds for YUY2) of row y with one colour.
  void Span(LONG y, LONG x0, LONG x1, const Rgb& c) const {
    x0 = std::max<LONG>(x0, 0);
    x1 = std::min(x1, width_);
    if (y < 0 || y >= height_) return;
    BYTE* row = Row(y);
    if (yuy2_) {
      const BYTE luma = Luma(c), u = ChromaU(c), v = ChromaV(c);
      for (LONG x = x0 & ~1; x < x1; x += 2) {
        BYTE* p = row + static_cast<ptrdiff_t>(x) * 2;
        p[0] = luma;
        p[1] = u;
        p[2] = luma;
        p[3] = v;
      }
    } else {
      for (LONG x = x0; x < x1; ++x) {
        BYTE* p = row + static_cast<ptrdiff_t>(x) * 3;
        p[0] = c.b;
        p[1] = c.g;
        p[2] = c.r;
      }
    }
  }
  void Box(LONG x, LONG y, LONG w, LONG h, const Rgb& c) const {
    for (LONG row = y; row < y + h; ++row) Span(row, x, x + w, c);
  }

 private:
  bool yuy2_;
  LONG width_, height_;
  BYTE* image_;
  LONG stride_;
};

}  // namespace

bool DrawTestPattern(const GUID& subtype, LONG width, LONG height, LONGLONG index, BYTE* image, size_t size) {
  const bool yuy2 = subtype == MEDIASUBTYPE_YUY2;
  if (!(yuy2 || subtype == MEDIASUBTYPE_RGB24) || width <= 0 || height <= 0 || !image) return false;
  if (yuy2 && (width & 1)) return false;
  const Canvas canvas(yuy2, width, height, image);
  if (size < canvas.Size()) return false;

  // One row of bars, then copied down: the bars are vertical.
  const LONG shift = static_cast<LONG>((index * 4) % width);
  const LONG bar = std::max<LONG>(2, (width / 8) & ~1);
  for (LONG x = 0; x < width; x += 2) {
    const Rgb& c = kBars[((x + width - shift) % width / bar) % 8];
    canvas.Span(0, x, x + 2, c);
  }
  for (LONG y = 1; y < height; ++y) std::memcpy(canvas.Row(y), canvas.Row(0), canvas.Stride());

  Code code;
  if (!CodeFits(width, height, &code)) return true;
  const auto bits = static_cast<uint32_t>(index);
  for (int cell = 0; cell < kCodeCells; ++cell) {
    const bool on = cell == 0 || (cell >= 2 && ((bits >> (cell - 2)) & 1));
    canvas.Box(cell * code.cell, 0, code.cell, code.rows, on ? kWhite : kBlack);
  }

  // The index in digits, white on black, below the code.
  char text[24];
  const int digits = std::snprintf(text, sizeof text, "%lld", static_cast<long long>(index));
  const LONG scale = std::max<LONG>(2, height / 60) & ~1;
  const LONG top = code.rows + scale;
  canvas.Box(0, top - scale / 2, (digits * 4 + 1) * scale, 6 * scale, kBlack);
  for (int d = 0; d < digits; ++d) {
    if (text[d] < '0' || text[d] > '9') continue;
    const BYTE* glyph = kDigits[text[d] - '0'];
    for (int row = 0; row < 5; ++row)
      for (int column = 0; column < 3; ++column)
        if (glyph[row] & (4 >> column))
          canvas.Box((d * 4 + column + 1) * scale, top + row * scale, scale, scale, kWhite);
  }
  return true;
}

LONGLONG ReadTestPatternIndex(const BYTE* image, LONG width, LONG height) {
  Code code;
  if (!image || !CodeFits(width, height, &code)) return -1;
  const LONG stride = (width * 3 + 3) & ~3;
  const BYTE* row = image + static_cast<size_t>(height - 1 - code.rows / 2) * stride;
  auto on = [&](int cell) { return row[(cell * code.cell + code.cell / 2) * 3 + 1] >= 128; };
  if (!on(0) || on(1)) return -1;
  uint32_t bits = 0;
  for (int cell = 2; cell < kCodeCells; ++cell)
    if (on(cell)) bits |= 1u << (cell - 2);
  return bits;
}
