// The compressor a recording asks for, given to the library's compressor
// chooser in place of the dialog a user would answer.
#pragma once

#include <string>

struct CompressorWish {
  unsigned long fourcc = 0;  // FOURCC_DIB: uncompressed
  long quality = -1;         // 0..10000, -1: the compressor's default
  long key = -1;             // a key frame every `key` frames, -1: the default
};

// The FOURCC of MJPG, FFV1, HFYU, FMP4, H264 or DIB (any case); false for others.
bool CodecFourcc(const std::string& name, unsigned long* fourcc);

// Chooses the wished compressor for the writer, between AviCreate and
// AviInit: false when no installed compressor has that FOURCC. An
// uncompressed wish chooses nothing, so the writer stores frames as they are.
bool ChooseCompressor(int writer, const CompressorWish& wish);
