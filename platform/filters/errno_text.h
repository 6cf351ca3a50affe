// The text of an errno value for a log line.
#pragma once

#include <cstring>
#include <string>

// strerror may hand every thread the same buffer; this text is the caller's.
inline std::string ErrnoText(int error) {
  char buffer[256];
  return strerror_r(error, buffer, sizeof buffer);  // GNU: the text, in buffer or static
}
