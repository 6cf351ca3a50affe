#include "core/avi_file_input.h"
#include "core/library_state.h"
#include "core/stream_control.h"

#include <tobrix.h>
#include <tobrix/dbg.h>

#include <platform/text_conversion.h>
#include <platform/win32.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The flags the host's thread, the grab thread and the stop thread share.
// A copy reads them from a player that is const to it but may be playing.
std::atomic_ref<bool> Running(AviPlayer const& player) {
  return std::atomic_ref<bool>(const_cast<bool&>(player.running));
}
std::atomic_ref<int> Finished(AviPlayer const& player) {
  return std::atomic_ref<int>(const_cast<int&>(player.finished));
}
// Written by the grab thread, read by the host and by copies.
std::atomic_ref<int64_t> CurrentFrame(AviPlayer const& player) {
  return std::atomic_ref<int64_t>(const_cast<int64_t&>(player.currentFrame));
}

// Players that have started a grab thread, by address: that thread and the
// stop it requests use the player until its `finished` turns 1. A copy is
// never among them, since no thread watches it. The entry type is local so
// that the container's code stays out of the library's exports.
struct GrabbingPlayer {
  AviPlayer const* player;
};
std::mutex g_grabbingLock;
std::vector<GrabbingPlayer> g_grabbing;

bool IsGrabbing(AviPlayer const* player) {
  // Not std::ranges::any_of: an unoptimised build emits that function object
  // as a default-visibility symbol, which would join the library's exports.
  return std::any_of(g_grabbing.begin(), g_grabbing.end(), [&](GrabbingPlayer entry) { return entry.player == player; });
}

void MarkGrabbing(AviPlayer const* player) {
  std::lock_guard lock(g_grabbingLock);
  if (!IsGrabbing(player)) g_grabbing.push_back({player});
}

// Whether the player had started a grab thread.
bool ForgetGrabbing(AviPlayer const* player) {
  std::lock_guard lock(g_grabbingLock);
  return std::erase_if(g_grabbing, [&](GrabbingPlayer entry) { return entry.player == player; }) != 0;
}

// A run whose stop is not complete yet: its thread, or the library's stop
// thread, still uses the player.
bool RunNotFinished(AviPlayer const& player) {
  std::lock_guard lock(g_grabbingLock);
  return IsGrabbing(&player) && Finished(player).load() == 0;
}

// Takes the stream's next frame and hands it to the handler, holding it so
// that the host may stop the stream, play again or close the library while
// OnFrame reads it. False when there was no frame.
bool HandNextFrame(AviPlayer& player, int* iSource) {
  AviFrameHold hold(*iSource);
  FrameData* frame = hold.GetImage();
  if (!frame) return false;
  *iSource = frame->iSource;
  CurrentFrame(player).store(GetFrame(*iSource));
  if (player.handler) player.handler->OnFrame(frame);
  return true;
}

// Whether the stream still plays the player's file: not at its end, not
// stopped under the player by another call, which closes the file.
bool StreamPlays(int iSource) {
  int state = STREAM_STATE_STOPPED;
  HRESULT result = S_OK;
  return GetStreamState(iSource, &state, &result) && state == STREAM_STATE_PLAYING &&
         IsAviFileStream(g_streams[iSource]);
}

DWORD GrabThread(LPVOID parameter) {
  static_cast<AviPlayer*>(parameter)->Grab();
  return 0;
}

}  // namespace

AviPlayer::AviPlayer(VideoHandler* handler)
    : handler(handler), running(false), finished(0), totalFrames(0), currentFrame(0) {}

AviPlayer::AviPlayer(AviPlayer const& other)
    : handler(other.handler),
      running(Running(other).load()),
      finished(Finished(other).load()),
      totalFrames(other.totalFrames),
      currentFrame(CurrentFrame(other).load()) {}

AviPlayer& AviPlayer::operator=(AviPlayer const& other) {
  if (this == &other) return *this;
  handler = other.handler;
  Running(*this).store(Running(other).load());
  Finished(*this).store(Finished(other).load());
  totalFrames = other.totalFrames;
  CurrentFrame(*this).store(CurrentFrame(other).load());
  return *this;
}

// A player destroyed before its run finished would be used by its grab
// thread and the stop thread afterwards: stop the run and wait for it.
AviPlayer::~AviPlayer() {
  if (!ForgetGrabbing(this)) return;
  Stop();
  WaitForStopDone(&finished);
}

int AviPlayer::Play(char* path) {
  // A second grab thread on the same player would take every other frame
  // and stop the library twice, or rebuild the graph under the first stop.
  if (RunNotFinished(*this)) {
    dbg("AviPlayer::Play - the player has not finished; stop it and wait for IsFinished\n");
    return 0;
  }
  if (!path) return 0;
  // Rebuilding the graph stops a graph stream on stream 0, but not an AVI
  // file playing there, which InitVideo2 would then refuse: refused here,
  // before the host's other streams are torn down for nothing.
  if (IsAviFileStream(g_streams[0]) && RefusedWhilePlaying("AviPlayer::Play", 0)) return 0;
  ResetGraph();
  // The narrow path is UTF-8 here; the log lines show it whole, however long.
  const std::u16string wide = Utf8ToWide(path);
  dbg("Initializing video from file (%S) on stream %d\n", wide.c_str(), 0);
  if (!InitVideo2(0, path, 0)) {
    dbg("Failed to load video file (%S)", wide.c_str());
    return 0;
  }
  dbg("Playing video...\n");
  if (!PlayVideo()) {
    dbg("Failed to start playing video\n");
    return 0;
  }
  // Without a length the thread holds after each frame until the host stops
  // it, rather than asking for frames past an unknown end.
  __int64 duration = 0;
  totalFrames = AviGetDuration(0, &duration) ? duration : 0;
  CurrentFrame(*this).store(0);
  // Zero-filled so that OnStart never sees stack garbage when the format
  // cannot be read.
  VIDEOINFOHEADER format{};
  GetStreamFormat(0, &format);
  DumpBIH(&format.bmiHeader);
  AviSetRate(999.0);
  if (handler) handler->OnStart(&format);
  // The flag of an earlier run would otherwise report this run finished
  // before its stop has even begun.
  Finished(*this).store(0);
  Running(*this).store(true);
  dbg("Creating GrabThread...\n");
  MarkGrabbing(this);
  HANDLE thread = CreateThread(nullptr, 0, GrabThread, this, 0, nullptr);
  if (!thread) {
    dbg("Failed to create grab thread\n");
    ForgetGrabbing(this);
    Running(*this).store(false);
    return 0;
  }
  // Nobody waits for the thread: it ends through the stop it requests.
  CloseHandle(thread);
  return 1;
}

void AviPlayer::Grab() {
  dbg("Grab thread...\n");
  int iSource = 0;
  while (Running(*this).load()) {
    // No frame before the end (the stream's frames that do not decode are
    // skipped already) is one still to come: asked for again.
    if (!HandNextFrame(*this, &iSource) && GetFrame(iSource) < totalFrames && StreamPlays(iSource)) {
      dbg("warning - null pfd\n");
      // The frame is asked for again after a pause; a Stop ends the pause.
      WaitForStreams([&] { return !Running(*this).load(); }, std::chrono::milliseconds(30));
      continue;
    }
    // Hold at the end of the file, or while the stream is stopped under the
    // player by another call, until the host stops the player, moves the
    // stream back or plays it again. The wait's test takes no lock: a
    // reposition, a stop and a play wake it while holding the stream-control
    // lock. It waits for the stop flag to change from what it was before the
    // stream was looked at, so that a stream that is neither stopped nor
    // playing is not looked at again and again.
    while (Running(*this).load()) {
      const bool atEnd = GetFrame(iSource) >= totalFrames;
      const bool stopped = StreamStopped(iSource);
      if (!atEnd && StreamPlays(iSource)) break;
      WaitForStreams([&] {
        return !Running(*this).load() || StreamStopped(iSource) != stopped ||
               (atEnd && GetFrame(iSource) < totalFrames);
      });
    }
  }
  dbg("Calling StopVideo() from Grab() (thread: %u)\n", GetCurrentThreadId());
  StopVideo(&finished);
  dbg("Exitting grab thread (%u)\n", GetCurrentThreadId());
}

void AviPlayer::Stop() {
  Running(*this).store(false);
  StreamsChanged();
}

int AviPlayer::IsFinished() { return Finished(*this).load(); }

int AviPlayer::WaitUntilFinished(int timeoutMs) {
  // The run's stop ends with a wakeup of the waits for stop flags.
  if (RunNotFinished(*this))
    WaitForStopDone(&finished, timeoutMs < 0 ? std::nullopt : std::optional(std::chrono::milliseconds(timeoutMs)));
  return IsFinished();
}

int AviPlayer::GetID() { return 0; }
