#include "jpeg_chroma_detail.h"

namespace jpeg {
namespace {

// Row pairs from one looked at to the next: an odd number, so that the
// sample drifts through any period of 2^n rows.
constexpr int kPairStride = 15;

// Cb and Cr of JFIF without their offset, times 256: what the picture's
// colour conversion computes, close enough for a measure.
constexpr int kScaleBits = 8;
constexpr int64_t kCb[3] = {128, -85, -43};  // B, G, R
constexpr int64_t kCr[3] = {-21, -107, 128};

// A 2 x 2 group's Cb and Cr samples less the group's means, times 4 (and
// the scale): the Cb of upper left, upper right, lower left, lower right,
// then their Cr.
struct GroupResidual {
  int64_t values[8];
};

GroupResidual ResidualOf(const BYTE* upper, const BYTE* lower) {
  const BYTE* pixels[4] = {upper, upper + 3, lower, lower + 3};
  int64_t cb[4], cr[4];
  int64_t cbSum = 0, crSum = 0;
  for (size_t k = 0; k < 4; ++k) {
    const BYTE* p = pixels[k];
    cb[k] = kCb[0] * p[0] + kCb[1] * p[1] + kCb[2] * p[2];
    cr[k] = kCr[0] * p[0] + kCr[1] * p[1] + kCr[2] * p[2];
    cbSum += cb[k];
    crSum += cr[k];
  }
  GroupResidual residual;
  for (size_t k = 0; k < 4; ++k) {
    residual.values[k] = 4 * cb[k] - cbSum;
    residual.values[4 + k] = 4 * cr[k] - crSum;
  }
  return residual;
}

int64_t Dot(const GroupResidual& a, const GroupResidual& b) {
  int64_t sum = 0;
  for (int k = 0; k < 8; ++k) sum += a.values[k] * b.values[k];
  return sum;
}

// The part of what halving takes from a row pair's chroma that the groups
// beside and below take as well: lines and edges of colour run on into the
// next group, so what halving takes from one it takes from the next, while
// noise, different in every group, adds nothing to it whatever its
// strength.
int64_t PairDetail(const BYTE* upper, const BYTE* lower, const BYTE* below, const BYTE* belowLower, int groups) {
  int64_t structure = 0;
  GroupResidual left = ResidualOf(upper, lower);
  for (int g = 0; g < groups; ++g) {
    const size_t at = size_t{6} * static_cast<size_t>(g);
    const GroupResidual here = g == 0 ? left : ResidualOf(upper + at, lower + at);
    if (g > 0) structure += Dot(left, here);
    structure += Dot(here, ResidualOf(below + at, belowLower + at));
    left = here;
  }
  return structure;
}

}  // namespace

void ChromaDetail::Add(const ChromaDetail& other) {
  squares += other.squares;
  samples += other.samples;
}

double ChromaDetail::Mean() const {
  constexpr double kUnit = 16.0 * (1 << kScaleBits) * (1 << kScaleBits);
  return samples > 0 && squares > 0 ? static_cast<double>(squares) / kUnit / static_cast<double>(samples) : 0;
}

ChromaDetail MeasureChromaDetail(const BYTE* bits, size_t stride, int width, int height, bool bottomUp, int top,
                                 int rows) {
  ChromaDetail detail;
  const int groups = width / 2;
  auto row = [&](int y) { return bits + stride * static_cast<size_t>(bottomUp ? height - 1 - y : y); };
  constexpr int kRowStride = 2 * kPairStride;
  // The pairs start on multiples of kRowStride counted from the picture's
  // top, whatever strips it is measured in.
  for (int y = (top + kRowStride - 1) / kRowStride * kRowStride; y + 1 < top + rows && y + 3 < height;
       y += kRowStride) {
    detail.squares += PairDetail(row(y), row(y + 1), row(y + 2), row(y + 3), groups);
    detail.samples += 8 * static_cast<int64_t>(groups);
  }
  return detail;
}

}  // namespace jpeg
