// A grid of thumbnails spread evenly over a video, each labelled with its
// frame number, filled as the frames go by.
#pragma once

#include <cstdint>
#include <vector>

#include "picture_file.h"

class ContactSheet {
 public:
  static constexpr int kMaxThumbnails = 16;
  static constexpr int kColumns = 4;
  static constexpr int kThumbnailWidth = 160;

  // For a video of `frames` frames of width x height (frames > 0).
  ContactSheet(int64_t frames, int width, int height);
  // Whether frame `number` (from 0) has a place on the sheet.
  bool Wants(int64_t number) const;
  // Draws frame `number` into its place: bottom-up rows of blue, green,
  // red, `stride` bytes apart, of the size given at construction.
  void Add(int64_t number, const uint8_t* rows, size_t stride);
  const RgbPicture& picture() const { return sheet_; }
  int columns() const { return columns_; }
  int rows() const { return rows_; }

 private:
  void Label(int left, int top, int64_t number);

  int width_;
  int height_;
  int thumbnailHeight_;
  int columns_;
  int rows_;
  std::vector<int64_t> chosen_;  // frame numbers, in order
  RgbPicture sheet_;
};
