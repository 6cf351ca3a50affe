#include "jpeg_quant_tables.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace jpeg {
namespace {

// The default intra matrix of MPEG-1 video. Its steps rise gently with
// frequency, far less steeply than the example tables of the JPEG standard:
// on camera pictures it spends the bits where the error is, which is why it
// gives more PSNR per byte. Chroma takes the same steps, as an error in Cb
// or Cr weighs as much in the decoded RGB as one in Y.
constexpr uint8_t kMpegIntra[64] = {8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37,
                                    19, 22, 26, 27, 29, 34, 34, 38, 22, 22, 26, 27, 29, 34, 37, 40,
                                    22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32, 35, 40, 48, 58,
                                    26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83};

// Finer DC steps buy almost nothing: a step's error spreads over the 64
// pixels of the block, while sensor noise in the block means would cost
// several bits a block to code.
constexpr int kLeastDcStep = 8;

// From this quality up chroma keeps every sample whatever the picture.
// Halved chroma costs fewer bytes for the same PSNR up to about 36 dB on
// camera noise; above it the lost chroma detail is dearer than coding it.
constexpr double kFullChromaQuality = 80;

// The dead zone's bias: how far below one half of a step a coefficient may
// fall and still round up. Large steps leave mostly noise in the levels of
// one, so the lowest qualities drop them more eagerly; the small steps of
// the top qualities round closer to nearest, where detail is worth its bits.
// A picture that keeps full chroma below them does so for its sharp colour
// detail, which is not noise: it rounds as the top qualities begin to, for
// some 4% fewer bytes at the same PSNR than with the dead zone of noise.
constexpr double kLowBias = 0.15, kLowBiasQuality = 40;
constexpr double kNormalBias = 0.3, kNormalBiasQuality = 60;
constexpr double kFullChromaBias = 0.35, kTopBias = 0.4;

// The noise that quantising adds to a chroma sample, in the units of
// ChromaDetail: the mean of step^2 / 12 over the coefficients that halving
// would drop, those of the upper half of the frequencies either way. Where
// halving takes more than that, 4:4:4 keeps detail the quantiser would have
// kept too (sharp colour edges, on which 4:2:0 cannot get past about 21 dB
// at any step), and pays for itself; camera noise in the chroma lies far
// below it.
double DroppedChromaNoise(double quality) {
  uint8_t luma[64], chroma[64];
  QuantSteps(quality, luma, chroma);
  double sum = 0;
  int count = 0;
  for (int v = 0; v < 8; ++v)
    for (int u = 0; u < 8; ++u)
      if (u >= 4 || v >= 4) {
        const double step = chroma[v * 8 + u];
        sum += step * step / 12;
        ++count;
      }
  return sum / count;
}

}  // namespace

bool FullResolutionChroma(double quality) { return quality >= kFullChromaQuality; }

bool DetailNeedsFullResolutionChroma(double quality, double chromaDetail) {
  return chromaDetail > DroppedChromaNoise(quality);
}

float DeadZoneBias(double quality, bool fullResolutionChroma) {
  quality = std::clamp(quality, 1.0, 100.0);
  if (FullResolutionChroma(quality))
    return static_cast<float>(kFullChromaBias + (kTopBias - kFullChromaBias) * (quality - kFullChromaQuality) /
                                                    (100 - kFullChromaQuality));
  if (fullResolutionChroma) return static_cast<float>(kFullChromaBias);
  const double rise = std::clamp((quality - kLowBiasQuality) / (kNormalBiasQuality - kLowBiasQuality), 0.0, 1.0);
  return static_cast<float>(kLowBias + (kNormalBias - kLowBias) * rise);
}

void QuantSteps(double quality, uint8_t (&luma)[64], uint8_t (&chroma)[64]) {
  // libjpeg's scaling: 50 gives the matrix itself, 100 steps of 1.
  quality = std::clamp(quality, 1.0, 100.0);
  const double percent = quality < 50 ? 5000 / quality : 200 - 2 * quality;
  for (int i = 0; i < 64; ++i)
    luma[i] = static_cast<uint8_t>(std::clamp(static_cast<int>(std::lround(kMpegIntra[i] * percent / 100)), 1, 255));
  luma[0] = static_cast<uint8_t>(std::max<int>(luma[0], kLeastDcStep));
  std::copy(std::begin(luma), std::end(luma), std::begin(chroma));
}

}  // namespace jpeg
