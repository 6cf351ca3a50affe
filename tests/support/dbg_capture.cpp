#include "support/dbg_capture.h"

#include <tobrix/dbg.h>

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

void DbgCapture::Clear() {
  std::lock_guard guard(lock_);
  text_.clear();
}

void DbgCapture::Sink(const char* text, size_t length, void* context) {
  auto* self = static_cast<DbgCapture*>(context);
  std::lock_guard guard(self->lock_);
  self->text_.append(text, length);
}
