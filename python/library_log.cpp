/*
 * Collects what the library logs while a LibraryLog lives, so that a LibraryError can carry those
 * lines after its own message. The destructor hands the collected text back to dbg.
 */
#include "library_log.h"

#include <platform/text_conversion.h>
#include <tobrix/dbg.h>

namespace {

std::mutex g_collection;

// The round trip through UTF-16 replaces invalid input: a lone byte 0x80 comes back as U+FFFD, in
// three bytes. Each conversion runs twice, first with size 0 to learn the length.
std::string Utf8Text(const std::string& bytes) {
  const auto length = static_cast<int>(bytes.size());
  const int wideLength = length ? MultiByteToWideChar(CP_UTF8, 0, bytes.data(), length, nullptr, 0) : 0;
  if (wideLength <= 0) return {};
  std::u16string wide(static_cast<size_t>(wideLength), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, bytes.data(), length, wide.data(), wideLength);
  const int textLength = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(textLength), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, text.data(), textLength, nullptr, nullptr);
  return text;
}

}  // namespace

LibraryLog::LibraryLog() : serial_(g_collection) {
  dbg_set_sink(&LibraryLog::Sink, this);
}

LibraryLog::~LibraryLog() {
  // The sink goes first, or the dbg call below would feed text_ back into itself.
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
    : LibraryError(log.Lines().empty() ? what : what + ": " + log.Lines()) {}

LibraryError::LibraryError(const std::string& what) : std::runtime_error(Utf8Text(what)) {}
