// Likeness of two pictures of the same layout, for lossy round trips.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Peak signal-to-noise ratio over every byte, in dB: infinity for equal
// pictures, 0 for pictures of different sizes or none.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

// The largest difference of a picture byte in each row of two pictures of
// `rows` rows of `stride` bytes, of which the first `rowBytes` are pixels
// (the rest padding); empty when either is not that size. A damaged column
// shows in its rows where a mean over the picture would hide it.
std::vector<int> RowDifferences(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t stride,
                                size_t rowBytes, size_t rows);
