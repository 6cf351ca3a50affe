// File names arrive as UTF-16; the file system wants UTF-8.
#pragma once

#include <platform/text_conversion.h>

#include <string>

inline std::string WidePathToUtf8(const WCHAR* text) {
  if (!text || !*text) return {};
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), bytes, nullptr, nullptr);
  out.pop_back();  // the terminating zero
  return out;
}
