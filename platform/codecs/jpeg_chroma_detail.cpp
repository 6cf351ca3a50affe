#include "jpeg_chroma_detail.h"

#include <initializer_list>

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

// Products of the channels, summed: BB, GG, RR, BG, BR, GR.
using Products = int64_t[6];

// The weight of the product of channels i and j in Cb^2 + Cr^2, counted
// twice for i != j, in the order of Products.
int64_t Weight(int i, int j) { return (i == j ? 1 : 2) * (kCb[i] * kCb[j] + kCr[i] * kCr[j]); }

// Sum over the pixels of the two rows of p p^T (p = B, G, R), times 4,
// minus the same of each 2 x 2 group's total: 4 x the scatter of the
// pixels about their groups' means, from which that of Cb and Cr follows,
// both being linear in B, G and R.
int64_t PairDetail(const BYTE* upper, const BYTE* lower, int groups) {
  Products scatter = {};
  for (const BYTE* row : {upper, lower}) {
    // A row's sums fit 32 bits: 65500 products of at most 255^2.
    uint32_t sums[6] = {};
    const BYTE* end = row + size_t{6} * static_cast<size_t>(groups);
    for (const BYTE* pixel = row; pixel < end; pixel += 3) {
      const uint32_t b = pixel[0], g = pixel[1], r = pixel[2];
      sums[0] += b * b;
      sums[1] += g * g;
      sums[2] += r * r;
      sums[3] += b * g;
      sums[4] += b * r;
      sums[5] += g * r;
    }
    for (int k = 0; k < 6; ++k) scatter[k] += 4 * static_cast<int64_t>(sums[k]);
  }
  const BYTE* end = upper + size_t{6} * static_cast<size_t>(groups);
  for (const BYTE *a = upper, *c = lower; a < end; a += 6, c += 6) {
    const int64_t b = a[0] + a[3] + c[0] + c[3], g = a[1] + a[4] + c[1] + c[4], r = a[2] + a[5] + c[2] + c[5];
    scatter[0] -= b * b;
    scatter[1] -= g * g;
    scatter[2] -= r * r;
    scatter[3] -= b * g;
    scatter[4] -= b * r;
    scatter[5] -= g * r;
  }
  // Each sample's difference from its group's mean, times 4 as the unit
  // asks, squared: 4 x the scatter's.
  return 4 * (Weight(0, 0) * scatter[0] + Weight(1, 1) * scatter[1] + Weight(2, 2) * scatter[2] +
              Weight(0, 1) * scatter[3] + Weight(0, 2) * scatter[4] + Weight(1, 2) * scatter[5]);
}

}  // namespace

void ChromaDetail::Add(const ChromaDetail& other) {
  squares += other.squares;
  samples += other.samples;
}

double ChromaDetail::Mean() const {
  constexpr double kUnit = 16.0 * (1 << kScaleBits) * (1 << kScaleBits);
  return samples > 0 ? static_cast<double>(squares) / kUnit / static_cast<double>(samples) : 0;
}

ChromaDetail MeasureChromaDetail(const BYTE* bits, size_t stride, int width, int height, bool bottomUp, int top,
                                 int rows) {
  ChromaDetail detail;
  const int groups = width / 2;
  auto row = [&](int y) { return bits + stride * static_cast<size_t>(bottomUp ? height - 1 - y : y); };
  constexpr int kRowStride = 2 * kPairStride;
  // The pairs start on multiples of kRowStride counted from the picture's
  // top, whatever strips it is measured in.
  for (int y = (top + kRowStride - 1) / kRowStride * kRowStride; y + 1 < top + rows && y + 1 < height;
       y += kRowStride) {
    detail.squares += PairDetail(row(y), row(y + 1), groups);
    detail.samples += 8 * static_cast<int64_t>(groups);
  }
  return detail;
}

}  // namespace jpeg
