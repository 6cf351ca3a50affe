// The library's one set of streams, shared by the module's Stream objects.
// The library plays all its streams together: opening a stream stops every
// stream, sets up the new one and plays them all again, the file streams
// from their start (each Stream then goes on where its user was).
#pragma once

#include "library_log.h"

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

class Stream;

// The platform's objects are made on threads that joined its apartment, as a
// host's threads do on start: every Python thread that calls the library
// joins on its first call, and leaves as it ends.
void JoinApartment();

class LibrarySession {
 public:
  static LibrarySession& Get();

  // Sets up stream `index` for `stream` with `setUp` (a set-up call of the
  // library, run with the streams stopped) and plays every open stream.
  // With `reopen`, `setUp` runs again after every later stop: an AVI-file
  // stream loses its file at a stop, and media-file streams start again
  // from their first frame with it, so that every file stream's numbering
  // begins anew together. Throws LibraryError (with the library's log) when
  // a step fails; the stream is then not open. Call with the GIL released.
  void Open(int index, Stream* stream, const char* what, const std::function<int()>& setUp, bool reopen);
  // Runs `change` (a library call on stream `index`, which must not play)
  // with the streams stopped, then plays them all again; throws
  // LibraryError when a step fails. Call with the GIL released.
  void Reconfigure(int index, const char* what, const std::function<int()>& change);
  // Forgets the stream. Its chain stays in the graph until its index is
  // set up again or the last open stream closes, which stops the library's
  // streams and empties the graph.
  void Close(int index);
  // The highest index no open stream has: file streams take them from the
  // top, so device streams keep the index of their device number.
  int FreeIndex() const;
  bool IsOpen(int index) const;
  // Moves the library's streams to the lowest position a file stream's
  // user has (each passes over the frames up to its own) and tells the open
  // streams; throws LibraryError.
  void Seek();
  // Returns once a change under way (another stream opening, moving the
  // streams or closing) is over.
  void Settle() const;
  // Ends everything at interpreter exit.
  void Shutdown();

 private:
  LibrarySession() = default;
  void StartLibrary();
  void StopAll();
  void ReopenInputs(int except);
  // Moves the library's streams to the lowest position a file stream's user
  // has, and tells the open streams; with `onlyForward`, not when that is
  // where a restart left them (0). Throws LibraryError.
  void MoveToLowestPosition(bool onlyForward);
  // After a restart, which starts the file streams from their first frame:
  // moves them straight to the lowest of their users' positions.
  void CatchUp();
  // Stops every stream, runs `change` and plays the streams again, the file
  // streams but `changed` from their start; the first failure.
  std::optional<LibraryError> Replay(int changed, const char* what, const std::function<int()>& change);

  struct Slot {
    Stream* stream = nullptr;
    std::function<int()> reopen;
  };
  mutable std::mutex lock_;
  std::array<Slot, 32> slots_{};
  bool started_ = false;
  bool shutDown_ = false;
};
