/*
 * Builds one RGB picture of up to 16 labelled thumbnails. The constructor fixes the frame numbers
 * and the sheet's size; Add then scales a chosen frame straight into its cell and has Label stamp
 * the number over it. A cell follows from the number's position in chosen_, so frames may come in
 * any order, and cells never filled stay black.
 */
#include "contact_sheet.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// Digits 0-9 of a 3x5 pixel font, one row of three bits per entry.
constexpr uint8_t kDigits[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 3, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 2, 2}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
};
constexpr int kDot = 2;  // screen pixels a font pixel takes
constexpr int kPad = 2;

}  // namespace

ContactSheet::ContactSheet(int64_t frames, int width, int height)
    : width_(width),
      height_(height),
      thumbnailHeight_(std::max(1, static_cast<int>(std::lround(double{kThumbnailWidth} * height / width)))) {
  const int count = static_cast<int>(std::min<int64_t>(frames, kMaxThumbnails));
  // Runs from the first frame to the last: 100 frames give 0, 6, 13 and so on up to 99. A single
  // frame would divide by zero, hence its own case. The numbers rise without repeats, which the
  // binary searches rely on.
  for (int i = 0; i < count; ++i) chosen_.push_back(count == 1 ? 0 : i * (frames - 1) / (count - 1));
  columns_ = std::min(count, kColumns);
  // Rounds up, so 5 thumbnails take (5 + 3) / 4 = 2 rows.
  rows_ = (count + kColumns - 1) / kColumns;
  sheet_.width = columns_ * kThumbnailWidth;
  sheet_.height = rows_ * thumbnailHeight_;
  sheet_.pixels.assign(static_cast<size_t>(sheet_.width) * sheet_.height * 3, 0);
}

bool ContactSheet::Wants(int64_t number) const { return std::ranges::binary_search(chosen_, number); }

void ContactSheet::Add(int64_t number, const uint8_t* rows, size_t stride) {
  const auto place = std::ranges::lower_bound(chosen_, number);
  if (place == chosen_.end() || *place != number) return;
  const int index = static_cast<int>(place - chosen_.begin());
  // Cells fill row by row: index 6 is column 2 of row 1, so left is 320 and top is one thumbnail
  // height.
  const int left = (index % kColumns) * kThumbnailWidth;
  const int top = (index / kColumns) * thumbnailHeight_;
  SwsContext* scaler = sws_getContext(width_, height_, AV_PIX_FMT_BGR24, kThumbnailWidth, thumbnailHeight_,
                                      AV_PIX_FMT_RGB24, SWS_AREA, nullptr, nullptr, nullptr);
  if (!scaler) return;
  // The last row first with a negative stride turns the picture upright.
  const uint8_t* source[4] = {rows + (height_ - 1) * stride};
  // The cast comes before the minus because size_t is unsigned.
  const int sourceStride[4] = {-static_cast<int>(stride)};
  uint8_t* target[4] = {&sheet_.pixels[(static_cast<size_t>(top) * sheet_.width + left) * 3]};
  // The stride is a whole sheet row, not a thumbnail's, so each scaled row lands below the last
  // and the neighbouring cells stay untouched.
  const int targetStride[4] = {sheet_.width * 3};
  sws_scale(scaler, source, sourceStride, 0, height_, target, targetStride);
  sws_freeContext(scaler);
  Label(left, top + thumbnailHeight_, number);
}

// White digits on a black box in the thumbnail's lower left corner, whose
// bottom is at `bottom`.
void ContactSheet::Label(int left, int bottom, int64_t number) {
  const std::string digits = std::to_string(number);
  // A digit takes 4 font pixels, 3 and a gap, so "123" makes a box 2 + 3 * 8 = 26 pixels wide.
  const int boxWidth = std::min<int>(kThumbnailWidth, kPad + static_cast<int>(digits.size()) * 4 * kDot);
  // Usually 14 pixels; a lower thumbnail shrinks the box so that it does not reach into the cell
  // above.
  const int boxHeight = std::min(thumbnailHeight_, 2 * kPad + 5 * kDot);
  auto pixel = [&](int x, int y) { return &sheet_.pixels[(static_cast<size_t>(y) * sheet_.width + x) * 3]; };
  for (int y = bottom - boxHeight; y < bottom; ++y)
    for (int x = left; x < left + boxWidth; ++x) std::fill_n(pixel(x, y), 3, 0);
  for (size_t d = 0; d < digits.size(); ++d) {
    const int glyphLeft = left + kPad + static_cast<int>(d) * 4 * kDot;
    for (int row = 0; row < 5; ++row)
      for (int column = 0; column < 3; ++column) {
        // The highest of the three bits is the left column: 6 lights the left and middle ones.
        if (!(kDigits[digits[d] - '0'][row] & (4 >> column))) continue;
        for (int dy = 0; dy < kDot; ++dy)
          for (int dx = 0; dx < kDot; ++dx) {
            const int x = glyphLeft + column * kDot + dx;
            const int y = bottom - boxHeight + kPad + row * kDot + dy;
            // When the box was cut to fit, glyph pixels outside it are dropped; on the bottom row
            // of cells they would land past the end of the sheet.
            if (x < left + boxWidth && y < bottom && y >= bottom - boxHeight) std::fill_n(pixel(x, y), 3, 255);
          }
      }
  }
}
