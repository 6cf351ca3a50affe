// What FFmpeg reads back from a file the tool wrote.
#pragma once

#include <cstdint>
#include <string>

struct VideoReadback {
  bool opened = false;
  std::string container;  // libavformat's demuxer name
  std::string codec;      // FFmpeg's codec name
  int width = 0;
  int height = 0;
  int64_t packets = 0;
  int64_t keyPackets = 0;
  size_t decodedFrames = 0;  // every frame FFmpeg decodes from the file
};

// The file's first video stream.
VideoReadback ReadVideo(const std::string& path);

// Renames every chunk of an AVI file with this FOURCC to JUNK, as a writer
// that never wrote it would have left the file. Returns how many it found.
int HideAviChunks(const std::string& path, const char fourcc[4]);
