/*
 * Plays one stream for several viewers with two threads. Pump takes frames, and Publish swaps each
 * into front_ and feeds a running recorder; Encode turns the latest picture into a JPEG, but only
 * while a viewer waits. A viewer can ask TakeNewer with the last serial it has, and on false
 * register a signal with Await, to be raised by the next JPEG or by Stop. lock_ guards the
 * pictures, the JPEG and the waiting list, recordLock_ the recorder; where both are held,
 * recordLock_ is taken first.
 */
#include "live_view.h"

#include <host_support.h>
#include <tobrix.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <utility>

#include "compressor_choice.h"
#include "picture_file.h"
#include "stream_format.h"

namespace {

using Clock = std::chrono::steady_clock;

// The span over which the measured rate is counted.
constexpr auto kRateWindow = std::chrono::seconds(1);
// How long one wait for a device's or a media file's frame lasts before
// it is asked again; Stop ends it at once.
constexpr auto kFrameWait = std::chrono::hours(1);

}  // namespace

// The flag stays up until a Wait takes it down, so a Raise that comes before the Wait is not lost;
// several raises before one Wait count as one.
void ViewerSignal::Raise() {
  std::lock_guard guard(lock_);
  up_ = true;
  raised_.notify_all();
}

bool ViewerSignal::Wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(lock_);
  const bool raised = raised_.wait_for(lock, limit, [this] { return up_; });
  up_ = false;
  return raised;
}

LiveView::LiveView(const OpenStream& stream, std::string folder) : stream_(stream), folder_(std::move(folder)) {}

LiveView::~LiveView() { Stop(); }

bool LiveView::Start() {
  if (!encoder_.Open(stream_.width, stream_.height)) {
    Fail(kExitNoCodec, "the MJPG compressor does not take the " + std::to_string(stream_.width) + "x" +
                           std::to_string(stream_.height) + " frames of stream " + std::to_string(stream_.iSource) +
                           " (" + stream_.label + ")");
    return false;
  }
  pump_ = std::thread(&LiveView::Pump, this);
  encoding_ = std::thread(&LiveView::Encode, this);
  return true;
}

void LiveView::Stop() {
  {
    std::lock_guard guard(lock_);
    // Set under lock_, so that a thread between testing its condition and going to sleep cannot
    // miss the notify.
    stopping_ = true;
    for (ViewerSignal* signal : waiting_) signal->Raise();
    waiting_.clear();
    wanted_.notify_all();
    stop_.notify_all();
  }
  if (pump_.joinable()) pump_.join();
  if (encoding_.joinable()) encoding_.join();
  // With both threads joined no frame can be fed any more. StartRecording tests stopping_ under
  // this lock, so it either left its recorder here to finish or is refused.
  std::lock_guard record(recordLock_);
  if (recorder_) FinishRecording();
}

void LiveView::Pump() {
  const bool aviFile = stream_.kind == StreamKind::kAvi;
  // An AVI file's reader hands out a frame whenever it is asked: the view
  // asks at the file's rate.
  const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1 / stream_.rate.Value()));
  auto due = Clock::now();
  Clock::time_point windowStart;
  int64_t windowFrames = 0;
  int64_t lastNumber = -1;
  std::string ending;
  while (!stopping_) {
    const FrameData* frame = nullptr;
    if (aviFile) {
      {
        std::unique_lock lock(lock_);
        if (stop_.wait_until(lock, due, [this] { return stopping_.load(); })) break;
      }
      // Added to the time due, not to the present time: at 25 frames a second the steps stay 40 ms
      // and a late frame does not shift those after it.
      due += period;
      frame = GetImage(stream_.iSource, 0);
      // At the end the reader's counter stands still.
      if (!frame || frame->frameNumber == lastNumber) {
        ending = "ended";
        break;
      }
    } else {
      const auto taken = host_support::TakeFrame(stream_.iSource, Clock::now() + kFrameWait,
                                                 [this] { return stopping_.load(); });
      if (taken.outcome == host_support::FrameWait::kInterrupted) break;
      if (taken.outcome == host_support::FrameWait::kEnded) {
        ending = VanishedReason(stream_.iSource);
        if (ending.empty()) ending = "ended";
        break;
      }
      frame = taken.frame;
    }
    if (!frame || !host_support::FrameHoldsPicture(*frame, stream_.width, stream_.height)) continue;
    // A jump in the numbers counts as drops: 10 after 7 adds 2, for 8 and 9.
    if (lastNumber >= 0 && frame->frameNumber > lastNumber + 1) dropped_ += frame->frameNumber - lastNumber - 1;
    lastNumber = frame->frameNumber;
    ++delivered_;
    playing_ = true;
    // Frames from the window's first up to this one, over their time.
    const auto now = Clock::now();
    // At a steady 25 a second, the frame that arrives one second after windowStart finds 25
    // counted and sets 25.0; it then opens the next window as its first.
    if (windowFrames > 0 && now - windowStart >= kRateWindow) {
      measuredRate_ = static_cast<double>(windowFrames) / std::chrono::duration<double>(now - windowStart).count();
      windowFrames = 0;
    }
    if (windowFrames++ == 0) windowStart = now;
    Publish(*frame);
  }
  if (ending.empty()) return;
  std::lock_guard guard(endLock_);
  ending_ = ending;
  ended_ = true;
}

void LiveView::Publish(const FrameData& frame) {
  // back_ is filled on the pump's thread alone, so the copy needs no lock; lock_ is held only for
  // the swap. Swapping also keeps both buffers' memory for reuse.
  back_.assign(frame.pImage, frame.pImage + Rgb24FrameBytes(stream_.width, stream_.height));
  {
    std::lock_guard guard(lock_);
    std::swap(back_, front_);
    frontNumber_ = frame.frameNumber;
    ++pictures_;
    if (!waiting_.empty()) wanted_.notify_one();
  }
  std::lock_guard record(recordLock_);
  if (recorder_ && !recorder_->Feed(frame)) FinishRecording();
}

void LiveView::Encode() {
  std::vector<uint8_t> picture;
  std::vector<uint8_t> bytes;
  for (;;) {
    int64_t number = 0;
    {
      std::unique_lock lock(lock_);
      wanted_.wait(lock, [this] { return stopping_ || (!waiting_.empty() && pictures_ > encodedFrom_); });
      if (stopping_) return;
      picture = front_;
      number = frontNumber_;
      // Marks this picture as used even when Encode fails below: the waiting viewers then stay
      // listed until a newer picture comes.
      encodedFrom_ = pictures_;
    }
    if (!encoder_.Encode(picture.data(), &bytes)) continue;
    auto shared = std::make_shared<const std::vector<uint8_t>>(bytes);
    std::lock_guard guard(lock_);
    // The bytes are shared and not altered after this, so a viewer still busy with an older JPEG
    // keeps it while jpeg_ moves on.
    jpeg_ = {std::move(shared), number, jpeg_.serial + 1};
    for (ViewerSignal* signal : waiting_) signal->Raise();
    waiting_.clear();
  }
}

bool LiveView::TakeNewer(uint64_t serial, ViewJpeg* jpeg) {
  std::lock_guard guard(lock_);
  if (jpeg_.serial <= serial) return false;
  *jpeg = jpeg_;
  return true;
}

// A signal must outlive its place in the list: raised entries are dropped, others need Forget. The
// test and the entry share one lock, so a JPEG finished since TakeNewer raises the signal at once
// instead of being missed.
void LiveView::Await(uint64_t serial, ViewerSignal* signal) {
  std::lock_guard guard(lock_);
  if (stopping_ || jpeg_.serial > serial) {
    signal->Raise();
    return;
  }
  waiting_.push_back(signal);
  if (pictures_ > encodedFrom_) wanted_.notify_one();
}

void LiveView::Forget(ViewerSignal* signal) {
  std::lock_guard guard(lock_);
  std::erase(waiting_, signal);
}

ViewFigures LiveView::Figures() const {
  ViewFigures figures;
  figures.delivered = delivered_.load();
  figures.dropped = dropped_.load();
  figures.measuredRate = measuredRate_.load();
  {
    // The recording and the note of its end change together, under both.
    std::lock_guard record(recordLock_);
    if (recorder_) {
      figures.recording = recorder_->path();
      figures.recorded = recorder_->frames();
    }
    std::lock_guard guard(lock_);
    figures.encoded = static_cast<int64_t>(jpeg_.serial);
    figures.lastFile = lastFile_;
    figures.note = note_;
  }
  std::lock_guard end(endLock_);
  figures.state = ended_ ? ending_ : playing_ ? "playing" : "waiting";
  if (ended_) figures.measuredRate = 0;
  return figures;
}

std::string LiveView::FreshPath(const std::string& extension) const {
  char number[16];
  std::snprintf(number, sizeof number, "stream%02d-", stream_.iSource);
  std::string label = stream_.label;
  if (stream_.kind == StreamKind::kFile || stream_.kind == StreamKind::kAvi)
    label = std::filesystem::path(label).stem().string();
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char time[32];
  std::strftime(time, sizeof time, "-%Y%m%d-%H%M%S", &local);
  const std::string stem = number + SafeFileName(label) + time;
  std::error_code error;
  // The first name carries no copy number; a taken one is tried again with -2, -3 and so on before
  // the extension.
  for (int copy = 1;; ++copy) {
    std::string name = stem;
    if (copy > 1) name += "-" + std::to_string(copy);
    name += extension;
    std::string path = (std::filesystem::path(folder_) / name).string();
    if (!std::filesystem::exists(path, error)) return path;
  }
}

bool LiveView::Grab(std::string* result, int64_t* frame) {
  std::vector<uint8_t> picture;
  int64_t number = 0;
  {
    std::lock_guard guard(lock_);
    if (pictures_ == 0) {
      *result = "no frame has come from the stream yet";
      return false;
    }
    // Copied out so that writing the PNG does not hold up the pump or the encoder.
    picture = front_;
    number = frontNumber_;
  }
  const std::string path = FreshPath(".png");
  if (!WritePicture(path, FromBottomUpBgr(picture.data(), stream_.width, stream_.height, Rgb24Stride(stream_.width)))) {
    *result = "cannot write " + path;
    return false;
  }
  std::lock_guard guard(lock_);
  lastFile_ = path;
  note_ = "frame " + std::to_string(number) + " grabbed into " + path;
  *result = path;
  *frame = number;
  return true;
}

bool LiveView::StartRecording(std::string* result) {
  std::lock_guard record(recordLock_);
  if (stopping_) {
    *result = "the view is stopping";
    return false;
  }
  if (recorder_) {
    *result = "already recording into " + recorder_->path();
    return false;
  }
  CompressorWish wish;
  CodecFourcc("MJPG", &wish.fourcc);
  // Held locally until Open succeeds, so a failed start leaves recorder_ empty and a later call
  // can try again.
  auto recorder = std::make_unique<StreamRecorder>(stream_, FreshPath(".avi"));
  if (recorder->Open(wish) != kExitOk) {
    *result = recorder->failure();
    return false;
  }
  recorder->BeginFeeding();
  *result = recorder->path();
  recorder_ = std::move(recorder);
  std::lock_guard guard(lock_);
  note_ = "recording into " + *result;
  return true;
}

bool LiveView::StopRecording(std::string* result) {
  std::lock_guard record(recordLock_);
  if (!recorder_) {
    *result = "not recording";
    return false;
  }
  const std::string path = recorder_->path();
  *result = FinishRecording();
  // FinishRecording hands back the path on success and a complaint otherwise, so equality tells
  // which it was.
  return *result == path;
}

// Callers hold recordLock_ and have checked that recorder_ is set. What the recorder knows is read
// after Finish and before the reset destroys it; a removed file does not become lastFile_.
std::string LiveView::FinishRecording() {
  const int status = recorder_->Finish();
  const std::string path = recorder_->path();
  const bool removed = recorder_->removed();
  const std::string note = status == kExitOk ? path + " keeps " + std::to_string(recorder_->frames()) + " frames"
                                             : recorder_->complaint();
  recorder_.reset();
  std::lock_guard guard(lock_);
  if (!removed) lastFile_ = path;
  note_ = note;
  return status == kExitOk ? path : note;
}
