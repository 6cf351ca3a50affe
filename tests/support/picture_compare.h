// Likeness of two pictures of the same layout, for lossy round trips.
#pragma once

#include <cstdint>
#include <vector>

// Peak signal-to-noise ratio over every byte, in dB: infinity for equal
// pictures, 0 for pictures of different sizes or none.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);
