// One of the library's numbered streams as a Python object: frames come out
// as NumPy arrays, top row first, in OpenCV's BGR order.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "frame_rate.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

struct FrameData;

// A frame as read() returns it. The image is the frame's own array: the
// library's record is copied once, the rows turned top first, as the frame
// is taken, so it stays valid for good.
struct Frame {
  pybind11::array_t<uint8_t> image;
  int64_t number;  // from 0 for every kind of stream
  double time;     // seconds; the graph's sample time, 0 for an AVI-file stream
};

// The library plays all its streams in one graph, at one position; the
// Stream keeps its own user's position apart from it. Whenever the library
// has to start or move every stream (another stream opens, one seeks), it
// is moved no further than the lowest position a file stream's user has,
// and each file stream passes over the frames before its user's position.
class Stream {
 public:
  enum class Kind { kDevice, kFile, kAvi, kUrl };
  // Opens and plays device number `device`, the media file or the AVI file
  // at `path`, or the network stream at the URL `path`; `realtime` paces a file's frames to their times; a media
  // file plays its stream `videoStream` (-1: its first video stream).
  // Throws ValueError for bad arguments, LibraryError when the library
  // refuses.
  Stream(Kind kind, int device, const std::string& path, bool realtime, int videoStream);
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // The next frame, or None: without wait when none is new, and at the end
  // of a file (for a media file, once its graph has played the last frame).
  pybind11::object Read(bool wait);
  // Makes frame `frame` of this file the next one read; other streams stay
  // where their users are.
  void Seek(int64_t frame);
  double Rate() const { return pace_.load(); }
  void SetRate(double rate);
  bool Realtime() const { return realtime_; }
  pybind11::dict Format() const;
  // The library's state of the stream, as a word.
  std::string State() const;
  // Makes a device stream deliver the size (and rate, where given) of
  // `format`, as Format() shows them; the streams are played again.
  void SetFormat(const pybind11::dict& format);
  // The rate as a fractions.Fraction, None when the source tells none.
  pybind11::object Fps() const;
  // Frames of a file; nothing for a device.
  std::optional<int64_t> FrameCount() const;
  int64_t Length() const;
  // The number of the frame the next read gives (for a device: the frames
  // it has delivered up to the last one read).
  int64_t Position() const { return position_.load(); }
  int Index() const { return index_; }
  bool IsFile() const { return !Live(); }
  bool IsDevice() const { return kind_ == Kind::kDevice; }
  // A device or a network stream: frames come as they are made, newest
  // first, and there is no length or position to move.
  bool Live() const { return kind_ == Kind::kDevice || kind_ == Kind::kUrl; }
  bool Closed() const { return index_ < 0; }
  void Close();

  // Called by the session when the library has started or moved the
  // streams again.
  void Moved();
  // Called by the session when the library's count of a device's frames
  // jumped by `jump` (a move of the file streams sets it too).
  void Renumbered(int64_t jump) { numberShift_.fetch_add(jump); }

 private:
  void CheckOpen() const;
  void ReadFormat();
  bool AtEnd() const;
  FrameData* Take(bool wait);
  // Whether a wait that came back empty was cut short by a change to the
  // streams, not by this stream's end or stop.
  bool PlaysOn() const;
  // Whether the library tells that no frame comes any more, and how: the
  // STREAM_STATE_* and its result.
  bool Vanished(int* state, int32_t* result) const;
  int64_t NumberOf(const FrameData& frame) const;
  // Waits until the frame at `seconds` of the media is due (realtime only).
  void Pace(double seconds);

  Kind kind_;
  bool realtime_;
  int index_ = -1;
  int width_ = 0;
  int height_ = 0;
  FrameRate rate_;
  std::string fourcc_;
  int64_t duration_ = 0;
  std::atomic<int64_t> position_ = 0;
  // What the library's numbers of a device's frames are ahead of its own.
  std::atomic<int64_t> numberShift_ = 0;
  std::atomic<double> pace_ = 1.0;
  // Realtime pacing counts from the first frame after a start or a move.
  std::atomic<bool> paceFromNext_ = true;
  std::chrono::steady_clock::time_point paceStart_;
  double paceOrigin_ = 0;
  // GetImage assumes one consumer per stream.
  std::mutex reading_;
};
