#include "library_log.h"

#include <tobrix/dbg.h>

namespace {

std::mutex g_collection;

}  // namespace

LibraryLog::LibraryLog() : serial_(g_collection) {
  dbg_set_sink(&LibraryLog::Sink, this);
}

LibraryLog::~LibraryLog() {
  dbg_set_sink(nullptr, nullptr);
  if (!text_.empty()) dbg("%s", text_.c_str());
}

std::string LibraryLog::Lines() const {
  std::lock_guard guard(textLock_);
  std::string lines = text_;
  while (!lines.empty() && (lines.back() == '\n' || lines.back() == ' ')) lines.pop_back();
  return lines;
}

void LibraryLog::Sink(const char* text, size_t length, void* context) {
  auto* self = static_cast<LibraryLog*>(context);
  std::lock_guard guard(self->textLock_);
  self->text_.append(text, length);
}

LibraryError::LibraryError(const std::string& what, const LibraryLog& log)
    : std::runtime_error(log.Lines().empty() ? what : what + ": " + log.Lines()) {}
