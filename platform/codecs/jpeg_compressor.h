// Baseline JPEG compression of BGR DIB rows through libjpeg-turbo, on
// several threads.
//
// A picture taller than one strip (kStripRows rows) is compressed strip by
// strip, each strip on whichever thread is free, and the strips are joined
// into one JPEG with a restart marker between them: a strip starts its DC
// prediction afresh, as a restart interval does. The strips depend on the
// picture's size only, so the output is the same on any number of threads.
#pragma once

#include <platform/types.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

class JpegCompressor {
 public:
  // Rows of one strip: four rows of 4:2:0 blocks.
  static constexpr int kStripRows = 64;

  // Compresses on up to threads threads, the caller's among them.
  explicit JpegCompressor(int threads = 1);
  ~JpegCompressor();
  JpegCompressor(const JpegCompressor&) = delete;
  JpegCompressor& operator=(const JpegCompressor&) = delete;

  // The strips of a picture height rows tall: the most threads that help.
  static int Strips(int height);

  // The most bytes Compress writes for a width x height picture; 0 for a
  // size that JPEG cannot code (0 or above 65500 pixels a side).
  static size_t MaxBytes(int width, int height);

  // Compresses one picture of 24-bit BGR pixels, rows padded to 4 bytes as
  // in a DIB, the bottom row first when bottomUp, into a baseline JPEG with
  // 4:2:0 chroma and the standard Huffman tables written into the frame.
  // quality is the JPEG quality 1..100. Returns the bytes written to out, or
  // 0 when the picture could not be compressed into capacity bytes.
  size_t Compress(const BYTE* bits, int width, int height, bool bottomUp, int quality, BYTE* out, size_t capacity);

 private:
  struct Strip {
    std::vector<BYTE> jpeg;  // the strip as a JPEG of its own
    size_t size = 0;         // 0 when it failed
  };

  void WorkerLoop(void* handle);
  // Compresses strips until none is left, with one thread's handle.
  void CompressStrips(void* handle);
  size_t Join(BYTE* out, size_t capacity) const;

  std::vector<void*> handles_;  // libjpeg-turbo compressors, one a thread; null when one could not start
  std::vector<std::thread> workers_;

  // The picture being compressed, set before a round starts.
  const BYTE* bits_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  bool bottomUp_ = false;
  int quality_ = 0;
  std::vector<Strip> strips_;

  std::mutex lock_;
  std::condition_variable start_;
  std::condition_variable finished_;
  unsigned round_ = 0;     // counts the pictures handed to the workers
  size_t nextStrip_ = 0;   // the next strip to compress in this round
  size_t workersDone_ = 0; // workers through with this round
  bool stop_ = false;
};
