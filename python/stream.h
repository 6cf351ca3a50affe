// One of the library's numbered streams as a Python object: frames come out
// as NumPy arrays, top row first, in OpenCV's BGR order.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

struct FrameData;

// A frame as read() returns it. The image is the frame's own array: the
// library's record is copied once, the rows turned top first, as the frame
// is taken, so it stays valid for good.
struct Frame {
  pybind11::array_t<uint8_t> image;
  int64_t number;
  double time;  // seconds; the graph's sample time, 0 for an AVI-file stream
};

class Stream {
 public:
  enum class Kind { kDevice, kFile, kAvi };
  // Opens and plays device number `device`, the media file or the AVI file
  // at `path`; throws ValueError for bad arguments, LibraryError when the
  // library refuses.
  Stream(Kind kind, int device, const std::string& path);
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // The next frame, or None: without wait when none is new, and at the end
  // of a file (for a media file, once its graph has played the last frame).
  pybind11::object Read(bool wait);
  // Moves every open stream to frame `frame` (the library's streams share
  // one position).
  void Seek(int64_t frame);
  double Rate() const;
  void SetRate(double rate);
  pybind11::dict Format() const;
  // The library's state of the stream, as a word.
  std::string State() const;
  // Makes a device stream deliver the size (and rate, where given) of
  // `format`, as Format() shows them; the streams are played again.
  void SetFormat(const pybind11::dict& format);
  int Index() const { return index_; }
  bool IsAviInput() const { return kind_ == Kind::kAvi; }
  bool Closed() const { return index_ < 0; }
  void Close();

  // Called by the session when the stream has moved to `frame`.
  void Moved(int64_t frame);

 private:
  void CheckOpen() const;
  void ReadFormat();
  bool AtEnd() const;
  FrameData* Take(bool wait);
  // Whether the library tells that no frame comes any more, and how: the
  // STREAM_STATE_* and its result.
  bool Vanished(int* state, int32_t* result) const;

  Kind kind_;
  int index_ = -1;
  int width_ = 0;
  int height_ = 0;
  double fps_ = 0;
  std::string fourcc_;
  int64_t duration_ = 0;
  // The number the next frame of a file stream should have at least; the
  // end of a file is when it passes the length.
  std::atomic<int64_t> nextNumber_ = 0;
  // GetImage assumes one consumer per stream.
  std::mutex reading_;
};
