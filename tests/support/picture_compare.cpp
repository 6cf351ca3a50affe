/*
 * Compares two byte buffers, once by mean squared error in decibels and once by the largest single
 * difference and its place. Both check the sizes first, so one index serves both buffers.
 */
#include "picture_compare.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double squares = 0;
  for (size_t i = 0; i < a.size(); ++i) squares += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  if (squares == 0) return INFINITY;
  // 100 bytes of which one differs by 10 give squares = 100, a mean of 1 and about 48.1 dB.
  return 10 * std::log10(255.0 * 255.0 * double(a.size()) / squares);
}

RowDifference CompareRows(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int width, int height,
                          int bitCount) {
  const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(bitCount / 8);
  // Rounds up to a multiple of four: 90 pixels of 24 bits take 270 bytes, stored as 272.
  const size_t stride = (rowBytes + 3) & ~size_t{3};
  RowDifference difference;
  if (a.size() != stride * static_cast<size_t>(height) || b.size() != a.size()) {
    // Two bytes differ by at most 255, so 256 cannot be a measured result.
    difference.worst = 256;
    return difference;
  }
  for (int y = 0; y < height; ++y)
    for (size_t x = 0; x < rowBytes; ++x) {
      const size_t at = stride * static_cast<size_t>(y) + x;
      const int delta = std::abs(a[at] - b[at]);
      if (delta > difference.worst) difference = {delta, y, static_cast<int>(x)};
    }
  return difference;
}

std::ostream& operator<<(std::ostream& out, const RowDifference& difference) {
  if (difference.row < 0) return out << "largest difference " << difference.worst;
  return out << "largest difference " << difference.worst << " at row " << difference.row << ", byte "
             << difference.byte;
}
