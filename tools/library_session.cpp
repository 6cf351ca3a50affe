/*
 * Receives the library's log through Sink, which can raise the logging thread's refused flag, keep
 * a failure note and echo the text to stderr. SetVerbose installs Sink whether or not it echoes,
 * so LibraryFailure has notes to draw on in quiet runs too. A caller empties the note with
 * ForgetLibraryFailure before the calls it wants explained.
 */
#include "library_session.h"

#include <platform/win32.h>
#include <tobrix.h>
#include <tobrix/dbg.h>

#include <host_support.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

namespace {

bool g_verbose = false;
thread_local std::atomic<bool>* t_refused = nullptr;
std::mutex g_failureLock;
std::string g_failure;

// A note of the library's or the platform's that tells of a failure rather
// than of progress.
bool TellsOfFailure(std::string_view line) {
  for (const std::string_view word : {"Failed", "failed", "cannot", "refuses", "in use", "Unusable"})
    if (line.find(word) != std::string_view::npos) return true;
  return false;
}

void Sink(const char* text, size_t length, void*) {
  const std::string_view line(text, length);
  if (t_refused && line.find("Error writing frame") != std::string_view::npos) t_refused->store(true);
  if (TellsOfFailure(line)) {
    std::lock_guard guard(g_failureLock);
    // Only the first note is kept, without its trailing newlines; later ones are passed over until
    // ForgetLibraryFailure.
    if (g_failure.empty()) g_failure.assign(line.substr(0, line.find_last_not_of('\n') + 1));
  }
  if (g_verbose) std::fwrite(text, 1, length, stderr);
}

}  // namespace

bool TakeVerbose(int* argc, char** argv) {
  bool verbose = false;
  // Kept words close up in place behind the program's name: tobrix -v grab a.png becomes tobrix
  // grab a.png, with *argc 3 instead of 4.
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    if (std::strcmp(argv[i], "-v") == 0 || std::strcmp(argv[i], "--verbose") == 0)
      verbose = true;
    else
      argv[kept++] = argv[i];
  }
  *argc = kept;
  return verbose;
}

void SetVerbose(bool verbose) {
  g_verbose = verbose;
  dbg_set_sink(Sink, nullptr);
}

void WatchRefusedFrames(std::atomic<bool>* refused) { t_refused = refused; }

LibrarySession::LibrarySession() { started_ = InitTOBRIX(nullptr, nullptr) == 1; }

LibrarySession::~LibrarySession() { CloseTOBRIX(); }

bool StopStreams() { return host_support::StopStreams(std::chrono::seconds(10)); }

void ForgetLibraryFailure() {
  std::lock_guard guard(g_failureLock);
  g_failure.clear();
}

std::string LibraryFailure() {
  std::lock_guard guard(g_failureLock);
  if (g_failure.empty()) return "";
  // The note names the result as "(0x80040265)"; its words come first.
  const size_t code = g_failure.find("(0x");
  char words[256] = "";
  if (code != std::string::npos) {
    // Parsing starts after the opening bracket and stops at the closing one. Without a code, or
    // without text for it, words stays empty and the note is returned alone.
    const auto result = static_cast<DWORD>(std::strtoul(g_failure.c_str() + code + 1, nullptr, 16));
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, result, 0, words, sizeof words,
                   nullptr);
  }
  return words[0] ? std::string(words) + " (" + g_failure + ")" : g_failure;
}
