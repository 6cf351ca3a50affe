#include <platform/network_url.h>

#include <array>

namespace {

constexpr std::array<std::string_view, 6> kSchemes = {"rtsp", "rtsps", "http", "https", "udp", "srt"};

// Where a URL's authority ends: its path, query or fragment, or whatever
// cannot be part of a URL in running text.
bool EndsAuthority(char c) {
  switch (c) {
    case '/':
    case '?':
    case '#':
    case ' ':
    case '\t':
    case '\r':
    case '\n':
    case '"':
    case '\'':
    case '<':
    case '>':
    case '[':  // not an IPv6 host: those come after the '@'
    case ']':
      return true;
    default:
      return false;
  }
}

}  // namespace

bool IsNetworkUrl(std::string_view path) {
  const size_t colon = path.find("://");
  if (colon == std::string_view::npos) return false;
  const std::string_view scheme = path.substr(0, colon);
  for (std::string_view known : kSchemes)
    if (scheme == known) return true;
  return false;
}

std::string RedactUrlCredentials(std::string_view text) {
  std::string redacted;
  redacted.reserve(text.size());
  size_t from = 0;
  for (size_t mark = text.find("://"); mark != std::string_view::npos; mark = text.find("://", from)) {
    const size_t authority = mark + 3;
    size_t end = authority;
    while (end < text.size() && !EndsAuthority(text[end])) ++end;
    // The credentials end at the last '@' of the authority: a password may
    // hold an '@' of its own.
    const size_t at = text.substr(authority, end - authority).rfind('@');
    redacted.append(text.substr(from, authority - from));
    if (at != std::string_view::npos) redacted.append("***");
    from = at != std::string_view::npos ? authority + at : authority;
  }
  redacted.append(text.substr(from));
  return redacted;
}
