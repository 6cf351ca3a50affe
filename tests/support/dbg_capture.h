// Captures everything dbg writes while the object lives.
#pragma once

#include <mutex>
#include <string>

class DbgCapture {
 public:
  DbgCapture();
  ~DbgCapture();
  DbgCapture(const DbgCapture&) = delete;
  DbgCapture& operator=(const DbgCapture&) = delete;

  std::string Text() const;
  // The text without FFmpeg's own lines ("[mjpeg @ 0x...] ..."), which the
  // platform passes on as they come: what the library and the platform wrote.
  std::string TextWithoutFfmpeg() const;
  void Clear();

 private:
  static void Sink(const char* text, size_t length, void* context);
  mutable std::mutex lock_;
  std::string text_;
};
