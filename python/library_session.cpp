#include "library_session.h"

#include "library_log.h"
#include "stream.h"

#include <host_support.h>
#include <platform/com.h>
#include <tobrix.h>

#include <atomic>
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
    if (i == except || !slots_[i].stream || !slots_[i].reopen) continue;
    slots_[i].reopen();
    slots_[i].stream->Moved(0);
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
    if (!failure) failure = error;
  }
  return failure;
}

void LibrarySession::Open(int index, Stream* stream, const char* what, const std::function<int()>& setUp,
                          bool reopen) {
  std::lock_guard guard(lock_);
  if (slots_[index].stream) throw LibraryError("stream " + std::to_string(index) + " is already open");
  StartLibrary();
  std::optional<LibraryError> failure = Replay(index, what, [&] {
    if (!setUp()) return 0;
    slots_[index] = {stream, reopen ? setUp : nullptr};
    return 1;
  });
  if (!failure) return;
  slots_[index] = {};
  throw *failure;
}

void LibrarySession::Reconfigure(int index, const char* what, const std::function<int()>& change) {
  std::lock_guard guard(lock_);
  if (std::optional<LibraryError> failure = Replay(index, what, change)) throw *failure;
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

void LibrarySession::Seek(int64_t frame) {
  std::lock_guard guard(lock_);
  __int64 position = frame;
  RequireSuccess("the streams could not be moved", [&] { return AviSetPosition(&position, nullptr); });
  for (const Slot& slot : slots_)
    if (slot.stream) slot.stream->Moved(frame);
}

double LibrarySession::Rate() const {
  std::lock_guard guard(lock_);
  return rate_;
}

void LibrarySession::SetRate(double rate) {
  std::lock_guard guard(lock_);
  RequireSuccess("the rate was refused", [rate] { return AviSetRate(rate); });
  rate_ = rate;
}

void LibrarySession::Shutdown() {
  std::lock_guard guard(lock_);
  if (!started_ || shutDown_) return;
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
