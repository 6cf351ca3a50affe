// A frame as the Video Breakout filter hands it over: format, image bytes
// filled with a pattern of its own, and the record pointing at both.
#pragma once

#include <tobrix.h>

#include <cstdint>
#include <cstring>
#include <vector>

class TestFrame {
 public:
  explicit TestFrame(int64_t number, DWORD bytes = 64, int iSource = 0) : image_(bytes) {
    format_.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    format_.bmiHeader.biSizeImage = bytes;
    for (DWORD i = 0; i < bytes; ++i) image_[i] = static_cast<uint8_t>(number * 31 + i);
    record_.pImage = image_.data();
    record_.pFormat = &format_;
    record_.iSource = iSource;
    record_.userValue = static_cast<int32_t>(1000 + number);
    record_.timeStamp = number * 400000;
    record_.frameNumber = number;
  }
  TestFrame(const TestFrame&) = delete;
  TestFrame& operator=(const TestFrame&) = delete;

  FrameData* Record() { return &record_; }

  // Whether a record handed out by a buffer carries this frame.
  bool IsCarriedBy(const FrameData* out) const {
    return out && out->pFormat == nullptr && out->iSource == record_.iSource &&
           out->userValue == record_.userValue && out->timeStamp == record_.timeStamp &&
           out->frameNumber == record_.frameNumber &&
           (image_.empty() || std::memcmp(out->pImage, image_.data(), image_.size()) == 0);
  }

 private:
  VIDEOINFOHEADER format_ = {};
  std::vector<uint8_t> image_;
  FrameData record_ = {};
};
