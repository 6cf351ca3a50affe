// Frames for codec benchmarks as 24-bit DIB rows: camera-like ones (a test
// pattern of colour ramps and bars with sensor noise) and a clean pattern
// with sharp edges and fine detail but no noise.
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

// count clean frames: ramps, colour bars that move, thin lines and a ring
// of rising frequency, rows as CameraFrames lays them out.
inline std::vector<std::vector<uint8_t>> PatternFrames(int width, int height, int count, bool bottomUp) {
  const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
  std::vector<std::vector<uint8_t>> frames;
  for (int f = 0; f < count; ++f) {
    std::vector<uint8_t> frame(stride * static_cast<size_t>(height), 0);
    for (int y = 0; y < height; ++y) {
      uint8_t* row = frame.data() + stride * static_cast<size_t>(bottomUp ? height - 1 - y : y);
      for (int x = 0; x < width; ++x) {
        int pixel[3];
        if (y < height / 3) {  // colour bars, moving one bar a frame
          const int bar = (x * 8 / width + f) % 8;
          pixel[0] = (bar & 1) ? 235 : 16;
          pixel[1] = (bar & 2) ? 235 : 16;
          pixel[2] = (bar & 4) ? 235 : 16;
        } else if (y < 2 * height / 3) {  // ramps crossed by one-pixel lines
          const bool line = (x + f) % 32 == 0 || y % 32 == 0;
          pixel[0] = line ? 255 : x * 255 / width;
          pixel[1] = line ? 255 : (y - height / 3) * 255 / (height / 3);
          pixel[2] = line ? 0 : 255 - x * 255 / width;
        } else {  // rings whose frequency rises outwards
          const long dx = x - width / 2, dy = y - 5 * height / 6;
          const int ring = static_cast<int>((dx * dx + dy * dy) / 256 + f) % 32 < 16;
          pixel[0] = ring ? 200 : 40;
          pixel[1] = ring ? 120 : 60;
          pixel[2] = ring ? 40 : 180;
        }
        for (int c = 0; c < 3; ++c) row[3 * x + c] = static_cast<uint8_t>(pixel[c]);
      }
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

}  // namespace bench
