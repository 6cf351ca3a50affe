// One of the library's 32 AVI writers as a Python object, fed NumPy arrays
// in OpenCV's layout.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "file_path.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

class Writer {
 public:
  // Creates the file for frames of width x height at fps frames a second
  // (an int, a fractions.Fraction such as Fraction(30000, 1001), or a float,
  // where 29.97 stands for 30000/1001), compressed by the compressor of
  // FOURCC `codec` (none: uncompressed). Throws ValueError for bad
  // arguments, LibraryError when the library refuses, both before the
  // frame's memory is taken; a refused writer leaves no file.
  Writer(const FilePath& path, int width, int height, const pybind11::object& fps,
         const std::optional<std::string>& codec);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Stores one frame: a uint8 array of shape (height, width, 3), top row
  // first, BGR; anything else is refused with ValueError.
  void Write(const pybind11::array& frame);
  // Completes the file.
  void Close();
  bool Closed() const { return number_ < 0; }

 private:
  int number_ = -1;
  int width_;
  int height_;
  // The frame as the library takes it: bottom row first, rows padded to
  // four bytes.
  std::vector<unsigned char> picture_;
  // Calls on one writer must not overlap.
  std::mutex writing_;
};
