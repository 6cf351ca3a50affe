// What the library logs while the module calls it, so that a failure can be
// raised with the library's own words.
#pragma once

#include <mutex>
#include <stdexcept>
#include <string>

// Collects the library's log from construction to destruction and passes it
// on to the log's usual target afterwards, so TOBRIX_DBG still sees all of
// it. One collection at a time: construct it with the GIL released.
class LibraryLog {
 public:
  LibraryLog();
  ~LibraryLog();
  LibraryLog(const LibraryLog&) = delete;
  LibraryLog& operator=(const LibraryLog&) = delete;

  // The lines logged so far, without their line ends, joined by newlines.
  std::string Lines() const;

 private:
  static void Sink(const char* text, size_t length, void* context);
  std::unique_lock<std::mutex> serial_;
  mutable std::mutex textLock_;
  std::string text_;
};

// A failed library call, raised in Python as tobrix.Error. Its text is
// UTF-8, as Python takes it: the bytes of a path that is no UTF-8 show as
// U+FFFD.
class LibraryError : public std::runtime_error {
 public:
  // `what`, followed by the library's log of the call when it logged any.
  LibraryError(const std::string& what, const LibraryLog& log);
  explicit LibraryError(const std::string& what);
};

// A device stream whose device went away, raised as tobrix.DeviceLost (a
// tobrix.Error).
class DeviceLost : public LibraryError {
 public:
  using LibraryError::LibraryError;
};

// Runs one library call (nonzero: success); a failure raises `what` with
// what the call logged.
template <typename Call>
void RequireSuccess(const std::string& what, Call call) {
  LibraryLog log;
  if (!call()) throw LibraryError(what, log);
}
