// tobrix play FILE: plays an AVI file through AviPlayer with a handler that
// counts the frames and their rate, and can make a contact sheet of them.
#include <tobrix.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <optional>

#include <host_support.h>

#include "commands.h"
#include "contact_sheet.h"
#include "library_session.h"
#include "stream_format.h"

namespace {

constexpr const char* kHelp =
    "usage: tobrix play FILE.avi [--contact-sheet OUT.png|OUT.jpg]\n"
    "Plays an AVI file as fast as it decodes and prints the frames and their\n"
    "rate. --contact-sheet writes a grid of up to 16 thumbnails, 160 pixels\n"
    "wide, 4 to a row, spread over the whole file and labelled with their\n"
    "frame numbers (from 0).\n";

using Clock = std::chrono::steady_clock;

// A file whose length the player does not know ends when its frames stop.
constexpr auto kSilence = std::chrono::seconds(2);
// How long the player's stop may take before the run counts as failed.
constexpr int kStopLimitMs = 10000;

std::atomic<bool> g_stop{false};

void RequestStop(int) { g_stop = true; }

class CountingHandler : public VideoHandler {
 public:
  explicit CountingHandler(bool sheet) : wantsSheet_(sheet) {}
  // The player whose length the sheet spreads over; before it plays.
  void Watch(const AviPlayer* player) { player_ = player; }

  void OnStart(VIDEOINFOHEADER* format) override {
    width_ = format->bmiHeader.biWidth;
    height_ = std::abs(format->bmiHeader.biHeight);
    if (wantsSheet_ && player_->totalFrames > 0 && width_ > 0 && height_ > 0)
      sheet_.emplace(player_->totalFrames, width_, height_);
  }

  void OnFrame(FrameData* frame) override {
    const auto now = Clock::now();
    const int64_t number = frames_.load();
    if (number == 0) first_ = now;
    last_ = now;
    if (sheet_ && host_support::FrameHoldsPicture(*frame, width_, height_) && sheet_->Wants(number)) sheet_->Add(number, frame->pImage, Rgb24Stride(width_));
    {
      std::lock_guard guard(lock_);
      frames_ = number + 1;
    }
    counted_.notify_all();
  }

  int64_t frames() const { return frames_.load(); }
  // Waits up to `limit` for more than `seen` frames: true when they came.
  bool WaitBeyond(int64_t seen, Clock::duration limit) {
    std::unique_lock guard(lock_);
    return counted_.wait_for(guard, limit, [&] { return frames_.load() > seen; });
  }
  // Frames a second from the first frame to the last; call after the run.
  double Rate() const {
    const double seconds = std::chrono::duration<double>(last_ - first_).count();
    return frames_ > 1 && seconds > 0 ? (frames_ - 1) / seconds : 0;
  }
  const std::optional<ContactSheet>& sheet() const { return sheet_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  const AviPlayer* player_ = nullptr;
  bool wantsSheet_;
  int width_ = 0;
  int height_ = 0;
  std::atomic<int64_t> frames_{0};
  std::mutex lock_;
  std::condition_variable counted_;
  Clock::time_point first_;
  Clock::time_point last_;
  std::optional<ContactSheet> sheet_;
};

// Until the handler has seen every frame, Ctrl-C, or a pause in a file of
// unknown length; then the player's stop, complete.
bool PlayToTheEnd(AviPlayer& player, CountingHandler& handler) {
  int64_t seen = 0;
  auto lastChange = Clock::now();
  while (!g_stop) {
    if (player.totalFrames > 0 && handler.frames() >= player.totalFrames) break;
    // A frame ends the wait at once; Ctrl-C is looked at between waits.
    if (handler.WaitBeyond(seen, host_support::kInterruptCheck)) {
      seen = handler.frames();
      lastChange = Clock::now();
    } else if (Clock::now() - lastChange > kSilence) {
      break;
    }
  }
  player.Stop();
  return player.WaitUntilFinished(kStopLimitMs) != 0;
}

}  // namespace

int RunPlay(Arguments& arguments) {
  if (arguments.WantsHelp()) return PrintHelp(kHelp);
  std::string path;
  std::string sheetPath;
  while (!arguments.Done()) {
    const std::string word = arguments.Next();
    if (word == "--contact-sheet") {
      if (!arguments.Value(word, &sheetPath)) return kExitUsage;
    } else if (word.starts_with("-") || !path.empty()) {
      return UnknownOption("play", word);
    } else {
      path = word;
    }
  }
  if (path.empty()) return Fail(kExitUsage, "play needs an AVI FILE (see tobrix play --help)");
  if (access(path.c_str(), R_OK) != 0) return Fail(kExitNoFile, "cannot read " + path);
  if (!sheetPath.empty()) {
    if (const int status = RefuseOutputOverInput(path, sheetPath); status != kExitOk) return status;
    if (PictureFormat format; !PictureFormatOf(sheetPath, &format))
      return Fail(kExitUsage, "a contact sheet is a PNG (.png) or JPEG (.jpg, .jpeg) file, not " + sheetPath);
  }

  LibrarySession library;
  if (!library.Started()) return Fail(kExitFailed, "the library did not start");
  CountingHandler handler(!sheetPath.empty());
  int status = kExitOk;
  int64_t totalFrames = 0;
  {
    // Gone before the handler it calls.
    AviPlayer player(&handler);
    handler.Watch(&player);
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigaction(SIGINT, &action, nullptr);
    std::vector<char> narrow(path.begin(), path.end());
    narrow.push_back('\0');
    if (!player.Play(narrow.data())) {
      signal(SIGINT, SIG_DFL);
      return Fail(kExitBadFile, path + " is not an AVI file that plays");
    }
    totalFrames = player.totalFrames;
    if (!PlayToTheEnd(player, handler)) status = Fail(kExitFailed, "the player did not stop");
    signal(SIGINT, SIG_DFL);
  }
  std::printf("played %s: %lld frames of %dx%d at %.1f frames a second%s\n", path.c_str(),
              static_cast<long long>(handler.frames()), handler.width(), handler.height(), handler.Rate(),
              g_stop ? " (stopped by Ctrl-C)" : "");
  if (status == kExitOk && !g_stop && totalFrames > 0 && handler.frames() < totalFrames)
    status = Fail(kExitBadFile, path + ": only " + std::to_string(handler.frames()) + " of its " +
                                    std::to_string(totalFrames) + " frames decode");
  if (sheetPath.empty() || status != kExitOk) return status;
  if (!handler.sheet()) return Fail(kExitBadFile, path + " tells no length or size: no contact sheet");
  const ContactSheet& sheet = *handler.sheet();
  if (!WritePicture(sheetPath, sheet.picture())) return Fail(kExitWriteFailed, "cannot write " + sheetPath);
  std::printf("contact sheet %s: %d x %d thumbnails, %dx%d\n", sheetPath.c_str(), sheet.columns(), sheet.rows(),
              sheet.picture().width, sheet.picture().height);
  return kExitOk;
}
