// JPEG decoding through libjpeg-turbo straight into the rows of a BGR DIB.
//
// The decoder takes the pictures that Motion JPEG streams carry: one 8-bit
// Huffman-coded JPEG per frame (baseline, extended or progressive), with or
// without its Huffman tables (cameras leave them out and mean the standard
// tables, which the decoder then supplies). It refuses any other frame:
// two fields in one frame (interlaced AVI1), a picture of another size than
// the caller expects, 12-bit or lossless or arithmetic-coded JPEG, and data
// that is broken anywhere. A caller that gets a refusal decodes that frame
// another way (FFmpeg's MJPEG decoder conceals damage and joins fields);
// nothing of the decoder's state is left behind, so the next frame is tried
// afresh.
//
// Subsampled chroma is brought to the picture's size as FFmpeg's decoding
// and conversion bring it (the ffmpeg tool, OpenCV, and this library's road
// for every other codec), not with libjpeg's own interpolation, so that a
// frame reads the same on every road: the decoder hands the YCbCr planes to
// the same conversion the other roads use.
//
// One decoder serves one thread at a time. A frame without Huffman tables
// is copied once, with the tables inserted, into a buffer the decoder keeps
// for the next such frame.
#pragma once

#include "codecs/dib_picture.h"

#include <platform/types.h>

#include <cstddef>
#include <vector>

class JpegDecoder {
 public:
  JpegDecoder();
  ~JpegDecoder();
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;

  // Decodes the JPEG frame of size bytes at data into the width x height
  // picture at bits: bitCount 24 (BGR) or 32 (BGR and a byte of 255), rows
  // stride bytes apart, a DIB's (each row padded to four bytes), the bottom
  // row first unless topDown (bits points at
  // the first row in memory either way, as in a DIB). False when the frame
  // is refused (see above); the picture may then have been partly written.
  bool Decode(const BYTE* data, size_t size, BYTE* bits, int width, int height, int bitCount, size_t stride,
              bool topDown);

 private:
  bool DecodeSubsampled(const BYTE* data, size_t size, BYTE* bits, int width, int height, int bitCount, bool topDown,
                        int subsampling, AVPixelFormat format);

  void* handle_;             // libjpeg-turbo's decompressor, null when it could not start
  std::vector<BYTE> frame_;  // a frame with the standard Huffman tables inserted
  std::vector<BYTE> planes_;  // a subsampled frame's Y, Cb and Cr planes
  DibPictureConverter converter_;
};
