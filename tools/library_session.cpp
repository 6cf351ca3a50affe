#include "library_session.h"

#include <tobrix.h>
#include <tobrix/dbg.h>

#include <host_support.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

bool g_verbose = false;
thread_local std::atomic<bool>* t_refused = nullptr;

void Sink(const char* text, size_t length, void*) {
  if (t_refused && std::string_view(text, length).find("Error writing frame") != std::string_view::npos)
    t_refused->store(true);
  if (g_verbose) std::fwrite(text, 1, length, stderr);
}

}  // namespace

bool TakeVerbose(int* argc, char** argv) {
  bool verbose = false;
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
