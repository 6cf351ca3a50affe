// The quantisation tables of a JPEG quality 1..100.
#pragma once

#include <cstdint>

namespace jpeg {

// Steps in natural (row-major) order, each 1..255, for luma and chroma.
// Higher qualities give smaller steps, never larger ones; a quality
// between whole numbers gives steps between theirs.
void QuantSteps(double quality, uint8_t (&luma)[64], uint8_t (&chroma)[64]);

}  // namespace jpeg
