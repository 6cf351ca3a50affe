// Text for the JSON the tool writes (tobrix info --json, tobrix serve's
// figures).
#pragma once

#include <string>

// A JSON string: quotes, backslashes and control characters escaped; other
// bytes as they are (a path's UTF-8).
std::string JsonQuoted(const std::string& text);
