// Camera-like frames for codec benchmarks: a test pattern (colour ramps and
// bars) with sensor noise, as 24-bit DIB rows.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace bench {

// count frames of width x height pixels, rows padded to 4 bytes, the bottom
// row first when bottomUp. Frames differ by a moving bar and their noise.
inline std::vector<std::vector<uint8_t>> CameraFrames(int width, int height, int count, bool bottomUp) {
  const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
  std::vector<std::vector<uint8_t>> frames;
  uint32_t noise = 12345;
  for (int f = 0; f < count; ++f) {
    std::vector<uint8_t> frame(stride * static_cast<size_t>(height), 0);
    for (int y = 0; y < height; ++y) {
      uint8_t* row = frame.data() + stride * static_cast<size_t>(bottomUp ? height - 1 - y : y);
      for (int x = 0; x < width; ++x) {
        noise = noise * 1664525u + 1013904223u;
        const int grain = static_cast<int>(noise >> 28) - 8;  // -8..7
        const int bar = (x * 8 / width + f) % 8;              // colour bars that move
        const int base[3] = {(bar & 1) ? 200 : 40 + x * 120 / width, (bar & 2) ? 190 : 50 + y * 100 / height,
                             (bar & 4) ? 180 : 60};
        for (int c = 0; c < 3; ++c) {
          const int v = base[c] + grain;
          row[3 * x + c] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
        }
      }
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

}  // namespace bench
