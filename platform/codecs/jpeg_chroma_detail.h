// How much colour detail a picture has that halving its chroma would lose.
#pragma once

#include <platform/types.h>

#include <cstddef>
#include <cstdint>

namespace jpeg {

// What 4:2:0 takes away from some of a picture's Cb and Cr samples that
// is detail rather than noise: each sample's difference from the mean of
// its 2 x 2 group, times the same sample's difference in the group beside
// and in the group below, summed (lines and edges of colour run on from
// one group into the next; noise sums to about nothing), and the count of
// those samples. Sums of parts of a picture add up exactly, in any order.
struct ChromaDetail {
  int64_t squares = 0;  // times 16 << 16, the measure's fixed point
  int64_t samples = 0;

  void Add(const ChromaDetail& other);
  // The mean in the units of squared 8-bit Cb and Cr; 0 with no samples or
  // where the neighbours' differences oppose.
  double Mean() const;
};

// The detail of the row pairs of a picture that the measure looks at among
// its rows top..top + rows - 1, counted from the top, top even: one pair in
// every few, spaced so that lines and grids of a power-of-two period fall
// on them no more often than elsewhere, which keeps it cheap beside the
// compression itself. bits are the picture's 24-bit BGR DIB rows, stride
// bytes apart, the bottom row first when bottomUp.
ChromaDetail MeasureChromaDetail(const BYTE* bits, size_t stride, int width, int height, bool bottomUp, int top,
                                 int rows);

}  // namespace jpeg
