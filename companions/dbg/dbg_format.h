#pragma once

#include <cstdarg>
#include <string>

// Formats with the conversions dbg accepts; the arguments are read as the
// library passes them (32-bit integers, pointers, narrow and UTF-16 strings,
// 64-bit integers for %I64d).
std::string FormatDbg(const char* format, va_list args);

// Appends a zero-terminated UTF-16 string as UTF-8; unpaired surrogates
// become U+FFFD.
void AppendUtf16AsUtf8(std::string& out, const char16_t* text);
