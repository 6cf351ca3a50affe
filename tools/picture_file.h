// Picture files, PNG or JPEG by the file's name, through FFmpeg's image
// encoders.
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

enum class PictureFormat { kPng, kJpeg };

// The format a file name asks for: .png, or .jpg / .jpeg (any case); false
// for any other name.
bool PictureFormatOf(const std::string& path, PictureFormat* format);

// Writes the picture in the format its name asks for. False when the name
// asks for none, or the encoder or the file fails.
bool WritePicture(const std::string& path, const RgbPicture& picture);
