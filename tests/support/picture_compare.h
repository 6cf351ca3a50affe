// Likeness of two pictures of the same layout, for lossy round trips, and
// row by row for pictures that must agree everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

// Peak signal-to-noise ratio over every byte, in dB: infinity for equal
// pictures, 0 for pictures of different sizes or none.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

// The largest difference of one byte between two DIBs of width × height
// pixels of `bitCount` bits (rows padded to four bytes; the padding is not
// compared), and the first place where it is. A mean over the picture would
// hide a damaged column; this does not. 256 when a size is not the DIB's.
struct RowDifference {
  int worst = 0;
  int row = -1;  // in memory order
  int byte = -1;
};
RowDifference CompareRows(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int width, int height,
                          int bitCount = 24);
std::ostream& operator<<(std::ostream& out, const RowDifference& difference);
