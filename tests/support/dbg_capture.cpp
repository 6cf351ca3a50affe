/*
 * Registers a static function as dbg's sink with the object as its context, so arriving text is
 * appended under the mutex that the readers also take. Destruction sets the sink to null, not to
 * an earlier one.
 */
#include "support/dbg_capture.h"

#include <tobrix/dbg.h>

#include <algorithm>

DbgCapture::DbgCapture() {
  dbg_set_sink(&DbgCapture::Sink, this);
}

DbgCapture::~DbgCapture() {
  dbg_set_sink(nullptr, nullptr);
}

std::string DbgCapture::Text() const {
  std::lock_guard guard(lock_);
  return text_;
}

std::string DbgCapture::TextWithoutFfmpeg() const {
  const std::string text = Text();
  std::string kept;
  for (size_t start = 0; start < text.size();) {
    // Without a final newline find gives npos, so min picks the last index and the line runs to
    // the end.
    const size_t end = std::min(text.find('\n', start), text.size() - 1) + 1;
    const std::string line = text.substr(start, end - start);
    if (!(line.rfind("[", 0) == 0 && line.find(" @ 0x") != std::string::npos)) kept += line;
    start = end;
  }
  return kept;
}

void DbgCapture::Clear() {
  std::lock_guard guard(lock_);
  text_.clear();
}

void DbgCapture::Sink(const char* text, size_t length, void* context) {
  auto* self = static_cast<DbgCapture*>(context);
  std::lock_guard guard(self->lock_);
  self->text_.append(text, length);
}
