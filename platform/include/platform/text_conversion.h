// Conversions between the platform's wide strings (UTF-16) and narrow
// strings. The ANSI code page of this platform is UTF-8.
#pragma once

#include <platform/types.h>

#include <string>

constexpr UINT CP_ACP = 0;
constexpr UINT CP_UTF8 = 65001;

// Converts `wideLength` characters (-1: up to and including the terminating
// zero) into at most `narrowSize` bytes; with `narrowSize` 0, returns the
// bytes needed. An unpaired surrogate becomes U+FFFD. Returns the bytes
// written, or 0 for bad arguments, an unknown code page or a buffer too
// small. `defaultChar` and `usedDefault` must be null for UTF-8.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideLength, LPSTR narrow, int narrowSize,
                        LPCSTR defaultChar, BOOL* usedDefault);

// The other way: `narrowLength` bytes (-1: up to and including the zero)
// into at most `wideSize` characters; a byte that starts no valid sequence
// becomes U+FFFD.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR narrow, int narrowLength, LPWSTR wide, int wideSize);

// Paths for the calls that take wide ones, and back. A file name is bytes,
// and not every name is UTF-8: each byte that starts no valid UTF-8 sequence
// travels as a lone low surrogate, U+DC80 to U+DCFF, and turns back into
// that byte, so that every name reaches the file system as it was given.
std::u16string Utf8ToWide(const std::string& text);
std::string WidePathToUtf8(const WCHAR* text);
