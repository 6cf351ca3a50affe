/*
 * Turns a printf-like format and its arguments into one string. FormatDbg walks the format once,
 * copying plain characters and parsing flags and width itself. Integers then go through snprintf,
 * while characters, strings and pointers are padded here, with UTF-16 converted to UTF-8 first.
 * Each accepted conversion must take exactly one argument of its own type, or the ones after it
 * would be read from the wrong place.
 */
#include "dbg_format.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// The leading byte tells the sequence's length and the others carry six bits each: U+20AC becomes
// E2 82 AC.
void AppendCodePoint(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Pads text to the field width, on the left unless the '-' flag is given.
void AppendPadded(std::string& out, const std::string& text, int width, bool leftAlign) {
  // Width counts bytes, not characters, so text with multi-byte UTF-8 gets less padding than its
  // visible length suggests. Text longer than the width is kept whole.
  size_t pad = width > 0 && static_cast<size_t>(width) > text.size() ? width - text.size() : 0;
  if (!leftAlign) out.append(pad, ' ');
  out += text;
  if (leftAlign) out.append(pad, ' ');
}

// Formats one number through snprintf with a format built here from checked
// flags and width only, never from caller text.
template <class T>
void AppendNumber(std::string& out, const std::string& flags, int width, const char* length, char conversion,
                  T value) {
  std::string conversionFormat = "%" + flags + (width > 0 ? std::to_string(width) : "") + length + conversion;
  char text[1100];
  std::snprintf(text, sizeof text, conversionFormat.c_str(), value);
  out += text;
}

}  // namespace

void AppendUtf16AsUtf8(std::string& out, const char16_t* text) {
  for (size_t i = 0; text[i]; ++i) {
    uint32_t unit = text[i];
    // Looking one unit ahead stays within the string, since at worst it meets the terminator. For
    // D83D DE00 the sum is 0x10000 + 0xF400 + 0x200 = 0x1F600, and the extra step skips the second
    // half.
    if (unit >= 0xD800 && unit <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      AppendCodePoint(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      AppendCodePoint(out, 0xFFFD);
    } else {
      AppendCodePoint(out, unit);
    }
  }
}

std::string FormatDbg(const char* format, va_list args) {
  std::string out;
  if (!format) return out;
  for (const char* p = format; *p;) {
    if (*p != '%') {
      out.push_back(*p++);
      continue;
    }
    const char* start = p++;
    std::string flags;
    while (*p && std::strchr("-0# +", *p)) flags.push_back(*p++);
    // The limit is tested before each digit, so at most 9999 is reached and the int cannot
    // overflow. In "%12345d" the 5 is left over, matches no conversion, and the whole text is
    // printed as it stands.
    int width = 0;
    while (*p >= '0' && *p <= '9' && width < 1000) width = width * 10 + (*p++ - '0');
    const bool leftAlign = flags.find('-') != std::string::npos;

    // A lone '%' at the end of the format arrives here with the terminator, takes the default
    // branch and is printed.
    switch (*p) {
      case '%':
        out.push_back('%');
        ++p;
        break;
      case 'd':
      case 'i':
        AppendNumber(out, flags, width, "", 'd', va_arg(args, int));
        ++p;
        break;
      case 'u':
      case 'x':
      case 'X':
        AppendNumber(out, flags, width, "", *p, va_arg(args, unsigned int));
        ++p;
        break;
      case 'c':
        AppendPadded(out, std::string(1, static_cast<char>(va_arg(args, int))), width, leftAlign);
        ++p;
        break;
      case 'p': {
        char text[32];
        std::snprintf(text, sizeof text, "%p", va_arg(args, void*));
        AppendPadded(out, text, width, leftAlign);
        ++p;
        break;
      }
      case 's': {
        const char* text = va_arg(args, const char*);
        AppendPadded(out, text ? text : "(null)", width, leftAlign);
        ++p;
        break;
      }
      case 'S': {
        const char16_t* text = va_arg(args, const char16_t*);
        std::string utf8;
        if (text)
          AppendUtf16AsUtf8(utf8, text);
        else
          utf8 = "(null)";
        AppendPadded(out, utf8, width, leftAlign);
        ++p;
        break;
      }
      case 'I':
        if (p[1] == '6' && p[2] == '4' && (p[3] == 'd' || p[3] == 'u' || p[3] == 'x')) {
          if (p[3] == 'd')
            AppendNumber(out, flags, width, "ll", 'd', static_cast<long long>(va_arg(args, int64_t)));
          else
            AppendNumber(out, flags, width, "ll", p[3], static_cast<unsigned long long>(va_arg(args, uint64_t)));
          p += 4;
          break;
        }
        // Here p still points at the 'I', so for "%5I32d" the default branch prints "%5" and the
        // loop then copies "I32d" as plain text.
        [[fallthrough]];
      default:
        // Not a conversion of ours: print it as it stands, consume nothing.
        out.append(start, p);
        break;
    }
  }
  return out;
}
