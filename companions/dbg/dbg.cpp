/*
 * Formats each call's text before taking the process-wide lock, then hands it to the installed
 * sink or, without one, to the output TOBRIX_DBG names.
 */
#include <tobrix/dbg.h>

#include "dbg_format.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

struct Output {
  std::mutex lock;
  DbgSink sink = nullptr;
  void* context = nullptr;
  FILE* file = nullptr;  // from TOBRIX_DBG, opened on first use
  bool environmentRead = false;
};

Output& TheOutput() {
  static Output* output = new Output();  // usable from threads that outlive static destruction
  return *output;
}

void OpenFromEnvironment(Output& output) {
  // Set first, so an unset variable or a failed open is not tried again on every call.
  output.environmentRead = true;
  const char* target = std::getenv("TOBRIX_DBG");
  if (!target || !*target) return;
  if (std::strcmp(target, "stderr") == 0)
    output.file = stderr;
  else
    output.file = std::fopen(target, "a");
}

}  // namespace

extern "C" int dbg(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatDbg(format, args);
  va_end(args);

  Output& output = TheOutput();
  // The mutex is not recursive: a sink that calls dbg or dbg_set_sink on this thread would
  // deadlock.
  std::lock_guard guard(output.lock);
  if (output.sink) {
    output.sink(text.data(), text.size(), output.context);
  } else {
    if (!output.environmentRead) OpenFromEnvironment(output);
    if (output.file) {
      std::fwrite(text.data(), 1, text.size(), output.file);
      std::fflush(output.file);
    }
  }
  return static_cast<int>(text.size());
}

extern "C" void dbg_set_sink(DbgSink sink, void* context) {
  Output& output = TheOutput();
  // Waits for a running sink call, so the old context is no longer in use on return.
  std::lock_guard guard(output.lock);
  output.sink = sink;
  output.context = context;
}
