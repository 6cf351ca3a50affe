// Addresses of network streams, and keeping their credentials out of text.
#pragma once

#include <string>
#include <string_view>

// Whether `path` names a network stream rather than a file: it begins with
// one of the schemes rtsp, rtsps, http, https, udp or srt (in lower case)
// followed by "://". Anything else is a path, even "rtsp_x.mp4".
bool IsNetworkUrl(std::string_view path);

// `text` with the user and password of every URL in it ("scheme://user:
// pass@host") replaced by "***": what may be shown of a URL in a log line,
// an error text or a tool's output.
std::string RedactUrlCredentials(std::string_view text);
