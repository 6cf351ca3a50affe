// Baseline JPEG compression of BGR DIB rows, on several threads.
//
// A picture is cut into strips of rows. Each strip is turned
// into YCbCr by libjpeg-turbo, then transformed and quantised here
// (jpeg_block_coder.h) on whichever thread is free into the Huffman
// symbols it needs, which it counts; the counts of all strips give the picture's optimal
// Huffman tables; then the strips' symbols are coded, again in parallel, and
// joined with a restart marker between them (a strip starts its DC
// prediction afresh, as a restart interval does). The strips depend on the
// picture's size and chroma only, so the output is the same on any number
// of threads.
#pragma once

#include "jpeg_block_coder.h"
#include "jpeg_chroma_detail.h"

#include <platform/types.h>

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class JpegCompressor {
 public:
  // Rows of one strip: four rows of 4:2:0 MCUs, or two of 4:4:4. Full
  // chroma costs twice the blocks a row, and its shorter strips share out
  // more evenly over the threads (a 1080-row picture has 68 of them), for a
  // restart marker and a fresh DC prediction each, a few bytes.
  static constexpr int kHalvedChromaStripRows = 64;
  static constexpr int kFullChromaStripRows = 16;

  // Compresses on up to threads threads, the caller's among them.
  explicit JpegCompressor(int threads = 1);
  ~JpegCompressor();
  JpegCompressor(const JpegCompressor&) = delete;
  JpegCompressor& operator=(const JpegCompressor&) = delete;

  // The most strips of a picture height rows tall, those of full chroma:
  // the most threads that help.
  static int Strips(int height);

  // The most bytes Compress writes for a width x height picture; 0 for a
  // size that JPEG cannot code (0 or above 65500 pixels a side).
  static size_t MaxBytes(int width, int height);

  // Compresses one picture of 24-bit BGR pixels, rows padded to 4 bytes as
  // in a DIB, the bottom row first when bottomUp, into a baseline JPEG with
  // 4:2:0 chroma, or 4:4:4 at the top qualities and for pictures whose
  // colour detail halving would destroy, and the picture's own Huffman
  // tables written into the frame. quality is 1..100, fractions too (jpeg_quant_tables.h). Returns
  // the bytes written to out, or 0 when the picture could not be compressed
  // into capacity bytes.
  size_t Compress(const BYTE* bits, int width, int height, bool bottomUp, double quality, BYTE* out,
                  size_t capacity);

 private:
  struct Strip {
    jpeg::ChromaDetail chromaDetail;  // of the rows it looks at
    // The symbols of its blocks in the order the scan codes them.
    std::unique_ptr<jpeg::CodedSymbol[]> symbols;
    size_t symbolCapacity = 0;
    size_t symbolCount = 0;
    jpeg::SymbolCounts counts;
    std::unique_ptr<BYTE[]> coded;  // the strip's entropy-coded data
    size_t codedCapacity = 0;
    size_t codedSize = 0;
    bool ok = false;
  };
  using Stage = void (JpegCompressor::*)(size_t thread, size_t strip);

  void WorkerLoop(size_t thread);
  // Runs stage on every strip, on all the threads.
  void RunStage(Stage stage);
  // Runs the round's stage on strips until none is left.
  void TakeStrips(size_t thread);
  void MeasureChroma(size_t thread, size_t strip);
  void Transform(size_t thread, size_t strip);
  // Cuts the picture into strips of `rows` rows.
  void CutStrips(int rows);
  int StripHeight(size_t strip) const;
  void Encode(size_t thread, size_t strip);
  size_t Join(BYTE* out, size_t capacity) const;

  std::vector<void*> handles_;  // libjpeg-turbo compressors, one a thread; null when one could not start
  std::vector<std::thread> workers_;

  // The picture being compressed, set before a round starts.
  const BYTE* bits_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  bool bottomUp_ = false;
  int lumaBlocksPerSide_ = 2;  // 2 for 4:2:0, 1 for 4:4:4
  int stripRows_ = kHalvedChromaStripRows;
  jpeg::QuantTable luma_{}, chroma_{};
  jpeg::HuffmanTable huffman_[jpeg::kSymbolTables];
  std::unique_ptr<jpeg::SymbolCodes> codes_;  // huffman_ as the coder uses them
  std::vector<Strip> strips_;
  std::vector<std::vector<BYTE>> planes_;  // a thread's YCbCr samples of one strip

  std::mutex lock_;
  std::condition_variable start_;
  std::condition_variable finished_;
  Stage stage_ = nullptr;
  unsigned round_ = 0;     // counts the stages handed to the workers
  size_t nextStrip_ = 0;   // the next strip to work on in this round
  size_t workersDone_ = 0; // workers through with this round
  bool stop_ = false;
};
