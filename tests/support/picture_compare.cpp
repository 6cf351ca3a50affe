#include "picture_compare.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double squares = 0;
  for (size_t i = 0; i < a.size(); ++i) squares += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  if (squares == 0) return INFINITY;
  return 10 * std::log10(255.0 * 255.0 * double(a.size()) / squares);
}

std::vector<int> RowDifferences(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t stride,
                                size_t rowBytes, size_t rows) {
  std::vector<int> differences;
  if (a.size() != stride * rows || b.size() != stride * rows) return differences;
  for (size_t y = 0; y < rows; ++y) {
    int worst = 0;
    for (size_t x = 0; x < rowBytes; ++x) worst = std::max(worst, std::abs(int(a[y * stride + x]) - int(b[y * stride + x])));
    differences.push_back(worst);
  }
  return differences;
}
