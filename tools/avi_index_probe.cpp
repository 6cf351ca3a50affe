/*
 * Tells which kind of index an AVI file has from its chunk headers, without reading the frames.
 * ProbeAviIndex checks the RIFF header first, then Walk goes from chunk to chunk, calling itself
 * for lists and noting what it meets in one IndexSeen. DescribeAviIndex puts the answer into
 * words.
 */
#include "avi_index_probe.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>

namespace {

uint32_t ReadLe32(const char* bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

struct IndexSeen {
  bool idx1 = false;
  bool indx = false;
};

// Walks the chunks in [begin, end), entering the header lists (the movie
// list is skipped: its chunks are frames, and an index never sits there).
void Walk(std::ifstream& file, uint64_t begin, uint64_t end, IndexSeen* seen) {
  uint64_t at = begin;
  char header[12];
  while (at + 8 <= end) {
    std::memset(header, 0, sizeof header);
    file.seekg(static_cast<std::streamoff>(at));
    // A chunk in the file's last bytes can be shorter than 12: the zeroed buffer keeps what was
    // read, and clear() lets the next seekg work.
    if (!file.read(header, 12)) file.clear();
    const uint64_t size = ReadLe32(header + 4);
    if (std::memcmp(header, "idx1", 4) == 0) seen->idx1 = true;
    if (std::memcmp(header, "indx", 4) == 0) seen->indx = true;
    if (std::memcmp(header, "LIST", 4) == 0 && size >= 4 && std::memcmp(header + 8, "movi", 4) != 0)
      Walk(file, at + 12, std::min(end, at + 8 + size), seen);
    // Chunks are padded to an even length: a size of 5 moves on by 8 + 5 + 1 = 14.
    at += 8 + size + (size & 1);
  }
}

}  // namespace

AviIndex ProbeAviIndex(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  char header[12];
  if (!file.read(header, 12) || std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "AVI ", 4) != 0)
    return AviIndex::kNotAvi;
  file.seekg(0, std::ios::end);
  const uint64_t length = static_cast<uint64_t>(file.tellg());
  IndexSeen seen;
  Walk(file, 12, std::min<uint64_t>(length, 8 + uint64_t{ReadLe32(header + 4)}), &seen);
  // With both kinds present the OpenDML index wins.
  if (seen.indx) return AviIndex::kOpenDml;
  return seen.idx1 ? AviIndex::kIdx1 : AviIndex::kNone;
}

const char* DescribeAviIndex(AviIndex index) {
  switch (index) {
    case AviIndex::kNotAvi:
      return "none (not an AVI file)";
    case AviIndex::kNone:
      return "missing: rebuilt by reading the whole file";
    case AviIndex::kIdx1:
      return "idx1";
    case AviIndex::kOpenDml:
      return "OpenDML";
  }
  return "";
}
