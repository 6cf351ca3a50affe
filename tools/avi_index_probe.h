// Which index an AVI file carries, read from its RIFF chunks: a reader of a
// file without one has to rebuild the index by walking the whole movie.
#pragma once

#include <string>

enum class AviIndex {
  kNotAvi,   // no RIFF AVI header
  kNone,     // an AVI file without an index: rebuilt when read
  kIdx1,     // the AVI 1.0 index
  kOpenDml,  // OpenDML super indexes (with or without idx1)
};

AviIndex ProbeAviIndex(const std::string& path);
const char* DescribeAviIndex(AviIndex index);
