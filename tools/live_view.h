// One stream shown live: a thread that takes every frame the stream
// delivers (so that a file's frames never wait on a viewer) and feeds the
// stream's recording when one runs, and an encoder that turns the newest
// frame into a JPEG only when a viewer is ready for one. A slow viewer
// skips the frames it missed; the stream never waits on a viewer.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "preview_encoder.h"
#include "stream_recorder.h"
#include "stream_source.h"

// What a viewer waits on while it waits for the next JPEG of any of the
// views it shows.
class ViewerSignal {
 public:
  void Raise();
  // Until raised or the time passes: true when raised. Lowers it.
  bool Wait(std::chrono::milliseconds limit);

 private:
  std::mutex lock_;
  std::condition_variable raised_;
  bool up_ = false;
};

struct ViewJpeg {
  std::shared_ptr<const std::vector<uint8_t>> bytes;
  int64_t frame = 0;    // the stream's number of the frame
  uint64_t serial = 0;  // counts the JPEGs of the view, from 1
};

// A view's figures, as the page and /status.json show them.
struct ViewFigures {
  int64_t delivered = 0;  // frames taken from the stream
  int64_t dropped = 0;    // frames the stream numbered that never reached the view
  int64_t encoded = 0;    // JPEGs made for viewers
  double measuredRate = 0;
  std::string state;      // "waiting", "playing", "ended" or why frames stopped
  std::string recording;  // the file being recorded, or empty
  int64_t recorded = 0;   // pictures in it so far
  std::string lastFile;   // the last picture grabbed or recording written
  std::string note;       // what became of the last action
};

class LiveView {
 public:
  LiveView(const OpenStream& stream, std::string folder);
  ~LiveView();
  LiveView(const LiveView&) = delete;
  LiveView& operator=(const LiveView&) = delete;

  // Opens the encoder and starts the threads: false (with the complaint
  // printed) when the compressor does not take the stream's size.
  bool Start();
  // Ends the threads and the recording; viewers waiting are let go. Before
  // the streams stop.
  void Stop();
  const OpenStream& stream() const { return stream_; }
  ViewFigures Figures() const;

  // The newest JPEG when it is newer than `serial`.
  bool TakeNewer(uint64_t serial, ViewJpeg* jpeg);
  // Raises `signal` at the first JPEG newer than `serial` (at once when
  // there is one, or when the view stops) and counts the viewer as ready;
  // Forget takes the signal back.
  void Await(uint64_t serial, ViewerSignal* signal);
  void Forget(ViewerSignal* signal);
  bool Stopped() const { return stopping_.load(); }

  // Writes the newest frame into a PNG in the folder: true with its path
  // and the frame's number, else false with the reason.
  bool Grab(std::string* result, int64_t* frame);
  // Starts or ends the recording of the stream into an MJPG AVI file in the
  // folder: true with its path, else false with the reason.
  bool StartRecording(std::string* result);
  bool StopRecording(std::string* result);

 private:
  void Pump();
  void Encode();
  // Hands the frame to the encoder's slot and to the recording.
  void Publish(const FrameData& frame);
  // Finishes the recording (under recordLock_): its path, or its complaint.
  std::string FinishRecording();
  // A path in the folder that no file has yet, named after the stream and
  // the time.
  std::string FreshPath(const std::string& extension) const;

  const OpenStream stream_;
  const std::string folder_;
  PreviewEncoder encoder_;
  std::thread pump_;
  std::thread encoding_;
  std::atomic<bool> stopping_{false};

  // The newest frame's picture (bottom-up BGR rows) and the encoder's
  // readiness, under lock_.
  mutable std::mutex lock_;
  std::condition_variable wanted_;  // the encoder's: a frame with a viewer ready for it
  std::condition_variable stop_;    // the pump's, between an AVI file's frames
  std::vector<uint8_t> front_;
  int64_t frontNumber_ = 0;
  uint64_t pictures_ = 0;     // frames published into front_
  uint64_t encodedFrom_ = 0;  // the value of pictures_ at the last JPEG
  std::vector<ViewerSignal*> waiting_;
  ViewJpeg jpeg_;
  std::string lastFile_;
  std::string note_;

  std::vector<uint8_t> back_;  // the pump's, filled outside the lock

  // Figures the pump writes.
  std::atomic<int64_t> delivered_{0};
  std::atomic<int64_t> dropped_{0};
  std::atomic<double> measuredRate_{0};
  std::atomic<bool> playing_{false};
  std::atomic<bool> ended_{false};
  mutable std::mutex endLock_;
  std::string ending_;  // why frames stopped, under endLock_

  // The recording, fed from the pump's thread; the writer calls on it never
  // overlap. Taken before lock_ where both are held.
  mutable std::mutex recordLock_;
  std::unique_ptr<StreamRecorder> recorder_;
};
