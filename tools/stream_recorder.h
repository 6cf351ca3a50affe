// One stream recorded into one AVI file on a thread of its own: it takes
// every new frame of the stream and adds it to the writer of the stream's
// number until its limit, the end of a file, a failure or a stop. A live
// stream keeps time: frames it missed are written as drop frames, so that
// frame N of the file is at N / rate seconds. A host that takes the
// stream's frames itself feeds them to the recorder instead.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <tobrix.h>

#include "compressor_choice.h"
#include "stream_source.h"

struct RecordingLimit {
  int64_t frames = 0;  // 0: no limit on frames
  double seconds = 0;  // 0: no limit on time; a file's own time for files
};

class StreamRecorder {
 public:
  StreamRecorder(const OpenStream& stream, std::string path);
  ~StreamRecorder();
  StreamRecorder(const StreamRecorder&) = delete;
  StreamRecorder& operator=(const StreamRecorder&) = delete;

  // Creates the file and starts the compressor: kExitOk or the exit code
  // with its complaint printed (and kept in failure()). Before the streams
  // play.
  int Open(const CompressorWish& wish);
  // Open refused the stream, for failure()'s reason.
  bool refused() const { return !failure_.empty(); }
  const std::string& failure() const { return failure_; }
  // Starts taking frames (the streams play); `stop` ends every recorder.
  void Start(const RecordingLimit& limit, const std::atomic<bool>* stop);
  bool Running() const { return !finished_.load(); }
  // Waits until the recording ends or `until` (when given) passes; whether
  // it ended.
  bool WaitUntilFinished(std::optional<std::chrono::steady_clock::time_point> until);
  // In place of Start, for a host that takes the stream's frames itself:
  // BeginFeeding once Open has succeeded, then Feed with every frame taken
  // (on one thread), until it returns false because the recording ended on
  // a refusal, or until the host is done; then Finish.
  void BeginFeeding();
  bool Feed(const FrameData& frame);
  // Waits for the thread and completes the file: kExitOk or the exit code
  // of what ended the recording, with its complaint printed, which names the
  // frames that the file keeps. A file without a frame is removed.
  int Finish();
  bool removed() const { return removed_; }
  // Finish's complaint; empty when the recording ended as asked.
  const std::string& complaint() const { return complaint_; }

  const OpenStream& stream() const { return stream_; }
  const std::string& path() const { return path_; }
  // Pictures written, and drop frames written in place of missed frames.
  int64_t frames() const { return frames_.load(); }
  int64_t dropped() const { return dropped_.load(); }
  uint64_t BytesWritten() const;
  // Frames a second so far; after the end, from the first to the last frame.
  double Rate() const;

 private:
  enum class Ending { kLimit, kStopped, kCodecRefused, kDiskRefused, kSilent, kVanished };
  void Record(RecordingLimit limit, const std::atomic<bool>* stop);
  // The stream's next frame, waiting for it up to `until` (an AVI file's is
  // read at once); null when the recording ends, with ending_ set to why:
  // left at kLimit when a media file ends or `until` passes and
  // `silentAtUntil` is false.
  const FrameData* NextFrame(std::chrono::steady_clock::time_point until, bool silentAtUntil,
                             const std::atomic<bool>& stop, int64_t lastNumber);
  // The frames a live stream missed before this one: from its place in time
  // (by its time stamp and its number, never past the time that has passed)
  // to the next place in the file.
  // Adds a picture, after the drop frames a live stream missed before it,
  // never past frameLimit (0: none): false when the recording ends there.
  bool AddFrame(const FrameData& frame, std::chrono::steady_clock::time_point now, int64_t frameLimit);
  int64_t MissedBefore(const FrameData& frame, std::chrono::steady_clock::time_point now);
  int64_t Written() const { return frames_.load() + dropped_.load(); }

  OpenStream stream_;
  std::string path_;
  bool open_ = false;
  std::string failure_;
  // The first frame of a live stream, from which the others take their place.
  int64_t firstTime_ = 0;
  int64_t firstNumber_ = 0;
  std::chrono::steady_clock::time_point firstAt_;
  std::thread thread_;
  std::atomic<bool> finished_{true};
  std::mutex finishLock_;  // with finishedChanged_, for WaitUntilFinished
  std::condition_variable finishedChanged_;
  std::atomic<bool> refused_{false};
  std::atomic<int64_t> frames_{0};
  std::atomic<int64_t> dropped_{0};
  std::chrono::steady_clock::time_point start_;
  std::atomic<double> lastFrameSeconds_{0};
  Ending ending_ = Ending::kLimit;
  std::string vanished_;  // the library's reason, for kVanished
  bool removed_ = false;
  std::string complaint_;
};
