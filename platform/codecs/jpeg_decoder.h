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
// One decoder serves one thread at a time. A frame without Huffman tables
// is copied once, with the tables inserted, into a buffer the decoder keeps
// for the next such frame.
#pragma once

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
  // stride bytes apart, the bottom row first unless topDown (bits points at
  // the first row in memory either way, as in a DIB). False when the frame
  // is refused (see above); the picture may then have been partly written.
  bool Decode(const BYTE* data, size_t size, BYTE* bits, int width, int height, int bitCount, size_t stride,
              bool topDown);

 private:
  void* handle_;             // libjpeg-turbo's decompressor, null when it could not start
  std::vector<BYTE> frame_;  // a frame with the standard Huffman tables inserted
};
