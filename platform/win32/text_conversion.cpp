#include <platform/text_conversion.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

constexpr char32_t kReplacement = 0xFFFD;
// What NextCodePoint returns where no valid sequence starts.
constexpr char32_t kInvalid = 0xFFFFFFFF;
// Bytes that are no UTF-8 travel in paths as U+DC00 plus the byte.
constexpr char16_t kEscapedByte = 0xDC00;

size_t Length(const WCHAR* text) {
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void AppendUtf16(std::u16string& out, char32_t c) {
  if (c >= 0x10000) {
    out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
    out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
  } else {
    out += static_cast<char16_t>(c);
  }
}

// Decodes one UTF-8 sequence at text[i], advancing i, or returns kInvalid;
// never reads past n.
char32_t NextCodePoint(const unsigned char* text, size_t n, size_t& i) {
  const unsigned char lead = text[i++];
  if (lead < 0x80) return lead;
  int extra = lead >= 0xF0 && lead < 0xF5 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 && lead < 0xE0 ? 1 : -1;
  if (extra < 0) return kInvalid;
  char32_t c = lead & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
    // A sequence cut short counts once, up to the byte that breaks it.
    if (i + k >= n || (text[i + k] & 0xC0) != 0x80) {
      i += k;
      return kInvalid;
    }
    c = (c << 6) | (text[i + k] & 0x3F);
  }
  i += extra;
  const bool overlong = (extra == 2 && c < 0x800) || (extra == 3 && c < 0x10000);
  if (overlong || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return kInvalid;
  return c;
}

// The code point of the UTF-16 unit at wide[i], with the unit after it for
// a surrogate pair (advancing i), or the unpaired surrogate itself.
char32_t NextWideCodePoint(const WCHAR* wide, size_t n, size_t& i) {
  const char32_t c = wide[i];
  if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000)
    return 0x10000 + ((c - 0xD800) << 10) + (wide[++i] - 0xDC00);
  return c;
}

bool IsSurrogate(char32_t c) {
  return c >= 0xD800 && c < 0xE000;
}

// Copies the converted text out, or tells its size.
template <class Text>
int Deliver(const Text& text, typename Text::value_type* out, int size) {
  if (text.size() > static_cast<size_t>(INT32_MAX)) return 0;
  if (size == 0) return static_cast<int>(text.size());
  if (static_cast<size_t>(size) < text.size()) return 0;
  std::copy(text.begin(), text.end(), out);
  return static_cast<int>(text.size());
}

}  // namespace

int WideCharToMultiByte(UINT codePage, DWORD, LPCWSTR wide, int wideLength, LPSTR narrow, int narrowSize,
                        LPCSTR defaultChar, BOOL* usedDefault) {
  if ((codePage != CP_ACP && codePage != CP_UTF8) || !wide || wideLength == 0 || wideLength < -1 ||
      narrowSize < 0 || (narrowSize > 0 && !narrow) || defaultChar || usedDefault)
    return 0;
  // With -1 the terminating zero is converted too.
  const size_t n = wideLength == -1 ? Length(wide) + 1 : static_cast<size_t>(wideLength);
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const char32_t c = NextWideCodePoint(wide, n, i);
    AppendUtf8(out, IsSurrogate(c) ? kReplacement : c);
  }
  return Deliver(out, narrow, narrowSize);
}

int MultiByteToWideChar(UINT codePage, DWORD, LPCSTR narrow, int narrowLength, LPWSTR wide, int wideSize) {
  if ((codePage != CP_ACP && codePage != CP_UTF8) || !narrow || narrowLength == 0 || narrowLength < -1 ||
      wideSize < 0 || (wideSize > 0 && !wide))
    return 0;
  const auto* text = reinterpret_cast<const unsigned char*>(narrow);
  const size_t n = narrowLength == -1 ? std::char_traits<char>::length(narrow) + 1 : static_cast<size_t>(narrowLength);
  std::u16string out;
  out.reserve(n);
  for (size_t i = 0; i < n;) {
    const char32_t c = NextCodePoint(text, n, i);
    AppendUtf16(out, c == kInvalid ? kReplacement : c);
  }
  return Deliver(out, wide, wideSize);
}

std::u16string Utf8ToWide(const std::string& text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::u16string wide;
  wide.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    const char32_t c = NextCodePoint(bytes, text.size(), i);
    if (c != kInvalid) {
      AppendUtf16(wide, c);
      continue;
    }
    // Only the first byte is taken: the next may start a valid sequence.
    wide += static_cast<char16_t>(kEscapedByte + bytes[start]);
    i = start + 1;
  }
  return wide;
}

std::string WidePathToUtf8(const WCHAR* text) {
  if (!text) return {};
  const size_t n = Length(text);
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const char32_t c = NextWideCodePoint(text, n, i);
    if (c >= kEscapedByte + 0x80 && c <= kEscapedByte + 0xFF)
      out += static_cast<char>(c - kEscapedByte);
    else
      AppendUtf8(out, IsSurrogate(c) ? kReplacement : c);
  }
  return out;
}
