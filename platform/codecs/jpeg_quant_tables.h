// The quantisation tables of a JPEG quality 1..100.
#pragma once

#include <cstdint>

namespace jpeg {

// Steps in natural (row-major) order, each 1..255, for luma and chroma.
// Higher qualities give smaller steps, never larger ones; a quality
// between whole numbers gives steps between theirs.
void QuantSteps(double quality, uint8_t (&luma)[64], uint8_t (&chroma)[64]);

// What the quantiser adds to a coefficient's magnitude in steps before it
// truncates it to an AC level: below one half, a dead zone. It rises with
// the quality, never falls, and with the picture's chroma going from halved
// to full.
float DeadZoneBias(double quality, bool fullResolutionChroma);

// Whether a quality keeps chroma at full resolution (4:4:4) instead of
// halving it both ways (4:2:0), whatever the picture.
bool FullResolutionChroma(double quality);

// Whether, below those qualities, a picture with the colour detail that
// halving would take from it (ChromaDetail, jpeg_chroma_detail.h) is coded
// with full-resolution chroma. For the same detail a higher quality never
// goes back to halved chroma.
bool DetailNeedsFullResolutionChroma(double quality, double chromaDetail);

}  // namespace jpeg
