#include "stream_recorder.h"

#include <host_support.h>
#include <tobrix.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "library_session.h"
#include "stream_format.h"

namespace {

using Clock = std::chrono::steady_clock;

// A device or an AVI file that delivers nothing for this long has failed.
constexpr auto kSilence = std::chrono::seconds(5);

}  // namespace

StreamRecorder::StreamRecorder(const OpenStream& stream, std::string path) : stream_(stream), path_(std::move(path)) {}

// A recorder that never finished belongs to a recording that failed
// before it began: its empty file goes.
StreamRecorder::~StreamRecorder() {
  if (thread_.joinable()) thread_.join();
  if (!open_) return;
  AviClose(stream_.iSource);
  std::remove(path_.c_str());
}

int StreamRecorder::Open(const CompressorWish& wish) {
  std::vector<char> path(path_.begin(), path_.end());
  path.push_back('\0');
  const auto refuse = [this](ExitCode code, const std::string& why) {
    failure_ = why;
    return Fail(code, why);
  };
  if (!AviCreateRate(stream_.iSource, path.data(), stream_.width, stream_.height, stream_.rate.numerator,
                     stream_.rate.denominator))
    return refuse(kExitWriteFailed, "cannot create " + path_);
  int status = kExitOk;
  const std::string of = " (stream " + std::to_string(stream_.iSource) + ", " + stream_.label + ")";
  if (!ChooseCompressor(stream_.iSource, wish))
    status = refuse(kExitNoCodec, host_support::WhyNoCompressor(wish.fourcc, stream_.width, stream_.height) + of);
  else if (!AviInit(stream_.iSource))
    status = refuse(kExitNoCodec, "the " + host_support::FourccText(wish.fourcc) + " compressor does not take " +
                                      std::to_string(stream_.width) + "x" + std::to_string(stream_.height) +
                                      " frames" + of);
  if (status == kExitOk) {
    open_ = true;
    return kExitOk;
  }
  // A writer without its stream leaves no file.
  AviClose(stream_.iSource);
  return status;
}

void StreamRecorder::Start(const RecordingLimit& limit, const std::atomic<bool>* stop) {
  finished_ = false;
  thread_ = std::thread(&StreamRecorder::Record, this, limit, stop);
}

void StreamRecorder::Record(RecordingLimit limit, const std::atomic<bool>* stop) {
  WatchRefusedFrames(&refused_);
  const bool device = IsLive(stream_.kind);
  const bool aviFile = stream_.kind == StreamKind::kAvi;
  // A media file's frames come until its end, which the library reports;
  // a device that delivers nothing for kSilence has failed.
  const bool mediaFile = stream_.kind == StreamKind::kFile;
  // A file keeps its own time: its seconds are frames at its rate.
  int64_t frameLimit = limit.frames;
  if (!device && limit.seconds > 0) {
    // A rate read back from a frame duration is a hair off its true value.
    const double exact = limit.seconds * stream_.rate.Value();
    const auto frames =
        static_cast<int64_t>(std::abs(exact - std::round(exact)) < 1e-3 ? std::round(exact) : std::ceil(exact));
    frameLimit = std::max<int64_t>(1, frameLimit > 0 ? std::min(frameLimit, frames) : frames);
  }
  // An AVI file's reader hands out its last frame again at the end, so its
  // length ends it.
  if (aviFile && stream_.length > 0)
    frameLimit = frameLimit > 0 ? std::min(frameLimit, stream_.length) : stream_.length;
  const auto start = start_ = Clock::now();
  ending_ = Ending::kLimit;
  const auto deadline = start + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(device && limit.seconds > 0 ? limit.seconds : 1e9));
  auto lastFrameAt = start;
  int64_t lastNumber = -1;
  while (frameLimit == 0 || Written() < frameLimit) {
    if (stop->load()) {
      ending_ = Ending::kStopped;
      break;
    }
    // A device falls silent when its silence would last past the frame
    // it waits for; a file ends when the library says so. A network stream
    // that lost its connection connects again by itself: its recording goes
    // on, as time does.
    const bool silenceFirst = !mediaFile && stream_.kind != StreamKind::kUrl && lastFrameAt + kSilence < deadline;
    const FrameData* frame =
        NextFrame(silenceFirst ? lastFrameAt + kSilence : deadline, silenceFirst, *stop, lastNumber);
    if (!frame) break;
    if (!host_support::FrameHoldsPicture(*frame, stream_.width, stream_.height)) continue;
    const auto now = Clock::now();
    lastFrameAt = now;
    lastNumber = frame->frameNumber;
    if (!AddFrame(*frame, now, frameLimit)) break;
  }
  WatchRefusedFrames(nullptr);
  std::lock_guard lock(finishLock_);
  finished_ = true;
  finishedChanged_.notify_all();
}

bool StreamRecorder::WaitUntilFinished(std::optional<Clock::time_point> until) {
  std::unique_lock lock(finishLock_);
  const auto finished = [this] { return finished_.load(); };
  if (until) return finishedChanged_.wait_until(lock, *until, finished);
  finishedChanged_.wait(lock, finished);
  return true;
}

bool StreamRecorder::AddFrame(const FrameData& frame, Clock::time_point now, int64_t frameLimit) {
  lastFrameSeconds_ = std::chrono::duration<double>(now - start_).count();
  if (IsLive(stream_.kind)) {
    int64_t missed = MissedBefore(frame, now);
    if (frameLimit > 0) missed = std::min(missed, frameLimit - Written());
    if (missed > 0 && AviAddDropFrames(stream_.iSource, static_cast<int>(missed)) != 1) {
      ending_ = Ending::kDiskRefused;
      return false;
    }
    dropped_ += missed;
    if (frameLimit > 0 && Written() >= frameLimit) return false;
  }
  const bool added = AviAddFrame(stream_.iSource, frame.pImage, Rgb24FrameBytes(stream_.width, stream_.height)) == 1;
  if (refused_.load() || !added) {
    ending_ = refused_.load() ? Ending::kDiskRefused : Ending::kCodecRefused;
    return false;
  }
  ++frames_;
  return true;
}

void StreamRecorder::BeginFeeding() {
  start_ = Clock::now();
  ending_ = Ending::kStopped;
  finished_ = false;
}

bool StreamRecorder::Feed(const FrameData& frame) {
  if (!host_support::FrameHoldsPicture(frame, stream_.width, stream_.height)) return true;
  WatchRefusedFrames(&refused_);
  const bool added = AddFrame(frame, Clock::now(), 0);
  WatchRefusedFrames(nullptr);
  if (!added) finished_ = true;
  return added;
}

const FrameData* StreamRecorder::NextFrame(Clock::time_point until, bool silentAtUntil, const std::atomic<bool>& stop,
                                          int64_t lastNumber) {
  const bool mediaFile = stream_.kind == StreamKind::kFile;
  if (stream_.kind == StreamKind::kAvi) {
    // The reader decodes the frame now; a failed read, or the last frame
    // handed out again, means that no further frame comes.
    const FrameData* frame = GetImage(stream_.iSource, 0);
    if (frame && (frames_ == 0 || frame->frameNumber != lastNumber)) return frame;
    ending_ = Ending::kSilent;
    return nullptr;
  }
  const host_support::TakenFrame taken =
      host_support::TakeFrame(stream_.iSource, until, [&stop] { return stop.load(); });
  switch (taken.outcome) {
    case host_support::FrameWait::kFrame:
      // A media file's record without a picture: its streams are stopping.
      if (taken.frame->pImage || !mediaFile) return taken.frame;
      break;
    case host_support::FrameWait::kInterrupted:
      ending_ = Ending::kStopped;
      break;
    case host_support::FrameWait::kTimedOut:
      if (silentAtUntil) ending_ = Ending::kSilent;  // else the recording's time is up
      break;
    case host_support::FrameWait::kEnded:
      vanished_ = VanishedReason(stream_.iSource);
      // A media file's end; a device's stream that ends without a reason
      // was stopped under the recording and delivers nothing more.
      if (!vanished_.empty())
        ending_ = Ending::kVanished;
      else if (!mediaFile)
        ending_ = Ending::kSilent;
      break;
  }
  return nullptr;
}

int64_t StreamRecorder::MissedBefore(const FrameData& frame, Clock::time_point now) {
  if (Written() == 0) {
    firstTime_ = frame.timeStamp;
    firstNumber_ = frame.frameNumber;
    firstAt_ = now;
    return 0;
  }
  const FrameRate& rate = stream_.rate;
  const double byTime = static_cast<double>(frame.timeStamp - firstTime_) * rate.numerator / rate.denominator / 1e7;
  const double passed = std::chrono::duration<double>(now - firstAt_).count() * rate.Value();
  const int64_t place = std::min<int64_t>(std::max<int64_t>(std::llround(byTime), frame.frameNumber - firstNumber_),
                                          std::llround(passed) + 2);
  return std::max<int64_t>(0, place - Written());
}

uint64_t StreamRecorder::BytesWritten() const {
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(path_, error);
  return error ? 0 : size;
}

double StreamRecorder::Rate() const {
  const double seconds = lastFrameSeconds_.load();
  return frames_ > 1 && seconds > 0 ? (frames_ - 1) / seconds : 0;
}

int StreamRecorder::Finish() {
  if (thread_.joinable()) thread_.join();
  // The writer completes its file with every frame it took, even on a
  // disk that has filled up.
  if (open_) AviClose(stream_.iSource);
  open_ = false;
  const int64_t frames = frames_.load();
  const bool failed = ending_ != Ending::kLimit && ending_ != Ending::kStopped;
  // A recording that failed before its first frame leaves no file.
  removed_ = failed && frames == 0;
  if (removed_) std::remove(path_.c_str());
  const std::string kept = removed_ ? path_ + " is removed" : path_ + " keeps " + std::to_string(frames) + " frames";
  const std::string which = "stream " + std::to_string(stream_.iSource) + " (" + stream_.label + ")";
  const auto end = [this](ExitCode code, const std::string& text) {
    complaint_ = text;
    return Fail(code, text);
  };
  switch (ending_) {
    case Ending::kLimit:
    case Ending::kStopped:
      return kExitOk;
    case Ending::kCodecRefused:
      return end(kExitNoCodec, "the compressor refused frame " + std::to_string(frames) + " of " + which + "; " + kept);
    case Ending::kDiskRefused:
      return end(kExitWriteFailed, "the disk refused frame " + std::to_string(frames) + " of " + which + " (full?); " + kept);
    case Ending::kSilent:
      return end(kExitFailed, which + " stopped delivering frames after " + std::to_string(frames) + "; " + kept);
    case Ending::kVanished:
      return end(kExitFailed, which + " gave no frame after " + std::to_string(frames) + ": " + vanished_ + "; " + kept);
  }
  return kExitFailed;
}
