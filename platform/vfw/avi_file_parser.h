// Reads the headers of a RIFF AVI file (and its OpenDML RIFF AVIX
// extensions) and builds every stream's index: from the OpenDML indexes,
// else from idx1, else by scanning the movi lists, so that a file whose index
// is missing or damaged still opens with every complete chunk it holds.
#pragma once

#include "avi_format.h"
#include "avi_stream_index.h"
#include "riff_file.h"

#include <platform/com.h>

#include <string>
#include <vector>

namespace avifile {

struct ParsedStream {
  StreamHeader header{};
  std::vector<BYTE> format;
  std::string name;
  std::vector<BYTE> superIndex;  // body of the indx chunk, when there is one
  StreamIndex index;
};

struct ParsedFile {
  MainHeader main{};
  DWORD odmlTotalFrames = 0;
  std::vector<ParsedStream> streams;
};

// AVIERR_FILEREAD when not even a RIFF header can be read, AVIERR_BADFORMAT
// for anything but a RIFF AVI file with readable headers, AVIERR_MEMORY.
HRESULT ParseAviFile(const RiffFile& file, ParsedFile* parsed);

}  // namespace avifile
