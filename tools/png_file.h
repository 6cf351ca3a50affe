// PNG files through FFmpeg's PNG encoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A top-down RGB picture, three bytes a pixel, rows back to back.
struct RgbPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

// The picture of a frame as the library hands it out: bottom-up rows of
// blue, green, red, `stride` bytes apart.
RgbPicture FromBottomUpBgr(const uint8_t* rows, int width, int height, size_t stride);

// False when the encoder or the file fails.
bool WritePng(const std::string& path, const RgbPicture& picture);
