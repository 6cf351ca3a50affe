/*
 * Runs up to 32 streams in one shared graph, each in a slot that can hold the call to set it up
 * again. A change to one stream goes through Replay: stop all, apply the change, set up the other
 * file inputs anew, play. CatchUp then moves the graph to the lowest position a file stream's user
 * has. One non-recursive mutex covers the slots and both flags: the public members but Get take
 * it, and the private helpers expect it held.
 */
#include "library_session.h"

#include "library_log.h"
#include "stream.h"

#include <host_support.h>
#include <platform/com.h>
#include <tobrix.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace {

constexpr auto kStopLimit = std::chrono::seconds(10);

struct ApartmentMembership {
  ApartmentMembership() { CoInitialize(nullptr); }
  ~ApartmentMembership() { CoUninitialize(); }
};

}  // namespace

void JoinApartment() {
  thread_local ApartmentMembership membership;
}

LibrarySession& LibrarySession::Get() {
  static LibrarySession* session = new LibrarySession();  // outlives the interpreter's last destructors
  return *session;
}

void LibrarySession::StartLibrary() {
  // Shutdown leaves started_ set, so this test has to come before the next one.
  if (shutDown_) throw LibraryError("the library has been closed");
  if (started_) return;
  RequireSuccess("the library did not start", [] { return InitTOBRIX(nullptr, nullptr); });
  started_ = true;
}

void LibrarySession::StopAll() {
  if (!host_support::StopStreams(kStopLimit)) throw LibraryError("the streams did not stop");
}

void LibrarySession::ReopenInputs(int except) {
  for (int i = 0; i < static_cast<int>(slots_.size()); ++i) {
    // The excepted stream was just handled by the change itself; live streams store no reopen and
    // are passed over.
    if (i == except || !slots_[i].stream || !slots_[i].reopen) continue;
    slots_[i].reopen();
    slots_[i].stream->Moved();
  }
}

std::optional<LibraryError> LibrarySession::Replay(int changed, const char* what,
                                                  const std::function<int()>& change) {
  StopAll();
  // The streams that played before play again even when the change fails.
  std::optional<LibraryError> failure;
  try {
    RequireSuccess(what, change);
  } catch (const LibraryError& error) {
    failure = error;
  }
  ReopenInputs(changed);
  try {
    RequireSuccess(what, [] { return PlayVideo(); });
  } catch (const LibraryError& error) {
    // The change's own error wins over one from playing, which may only follow from it.
    if (!failure) failure = error;
  }
  return failure;
}

void LibrarySession::Open(int index, Stream* stream, const char* what, const std::function<int()>& setUp,
                          bool reopen) {
  std::lock_guard guard(lock_);
  if (slots_[index].stream) throw LibraryError("stream " + std::to_string(index) + " is already open");
  StartLibrary();
  // Replay hands the failure back instead of throwing it, so the slot can be emptied first: it is
  // already filled when only the playing failed.
  std::optional<LibraryError> failure = Replay(index, what, [&] {
    if (!setUp()) return 0;
    slots_[index] = {stream, reopen ? setUp : nullptr};
    return 1;
  });
  if (failure) {
    slots_[index] = {};
    throw *failure;
  }
  CatchUp();
}

void LibrarySession::Reconfigure(int index, const char* what, const std::function<int()>& change) {
  std::lock_guard guard(lock_);
  if (std::optional<LibraryError> failure = Replay(index, what, change)) throw *failure;
  CatchUp();
}

void LibrarySession::CatchUp() {
  try {
    MoveToLowestPosition(true);
  } catch (const LibraryError&) {
    // The file streams pass over the frames up to their users' instead.
  }
}

void LibrarySession::Close(int index) {
  std::lock_guard guard(lock_);
  slots_[index] = {};
  for (const Slot& slot : slots_)
    if (slot.stream) return;
  if (!started_ || shutDown_) return;
  StopAll();
  ResetGraph();
}

// The lock is released on return, so Open tests the slot again under its own.
int LibrarySession::FreeIndex() const {
  std::lock_guard guard(lock_);
  for (int i = static_cast<int>(slots_.size()) - 1; i >= 0; --i)
    if (!slots_[i].stream) return i;
  return -1;
}

bool LibrarySession::IsOpen(int index) const {
  std::lock_guard guard(lock_);
  return slots_[index].stream != nullptr;
}

void LibrarySession::Seek() {
  std::lock_guard guard(lock_);
  MoveToLowestPosition(false);
}

void LibrarySession::Settle() const {
  // Taking the lock is the whole wait: a change holds it to its end.
  std::lock_guard guard(lock_);
}

void LibrarySession::MoveToLowestPosition(bool onlyForward) {
  // INT64_MAX stands for no file stream open. With users at 120 and 45 the graph goes to 45, and
  // the first stream drops frames 45 to 119 as it reads.
  __int64 position = INT64_MAX;
  for (const Slot& slot : slots_)
    if (slot.stream && slot.stream->IsFile()) position = std::min<__int64>(position, slot.stream->Position());
  if (position == INT64_MAX || (onlyForward && position == 0)) return;
  // The move sets every stream's count to the position, a device's too
  // (not a network stream's): its frames go on being numbered from where
  // they were.
  std::array<int64_t, 32> counts{};
  for (int i = 0; i < static_cast<int>(slots_.size()); ++i) counts[i] = GetFrame(i);
  RequireSuccess("the streams could not be moved", [&] { return AviSetPosition(&position, nullptr); });
  for (int i = 0; i < static_cast<int>(slots_.size()); ++i) {
    if (!slots_[i].stream) continue;
    // A device at count 300 moved to 45 gets a shift of -255; its next count, 46, then reads as
    // frame 46 - 1 + 255 = 300.
    if (slots_[i].stream->IsDevice()) slots_[i].stream->Renumbered(position - counts[i]);
    slots_[i].stream->Moved();
  }
}

void LibrarySession::Shutdown() {
  std::lock_guard guard(lock_);
  if (!started_ || shutDown_) return;
  // Set before the stop, so that even when that fails Open refuses and a late Close only empties
  // its slot.
  shutDown_ = true;
  slots_ = {};
  AviClose(-1);
  try {
    // The stop thread uses the graph that CloseTOBRIX destroys.
    StopAll();
    CloseTOBRIX();
  } catch (const LibraryError&) {
    // A graph that does not stop is left to the end of the process.
  }
}
