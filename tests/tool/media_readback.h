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
  int rateNumerator = 0;  // the rate FFmpeg finds, as ffprobe's r_frame_rate
  int rateDenominator = 1;
  int64_t headerFrames = 0;  // the frames the stream header counts, drop frames too
  double seconds = 0;        // the stream's duration
  int64_t packets = 0;       // packets with data
  int64_t keyPackets = 0;
  int64_t packetBytes = 0;   // the bytes of those packets
  size_t decodedFrames = 0;  // every frame FFmpeg decodes from the file
};

// The file's first video stream.
VideoReadback ReadVideo(const std::string& path);

// Renames every chunk of an AVI file with this FOURCC to JUNK, as a writer
// that never wrote it would have left the file. Returns how many it found.
int HideAviChunks(const std::string& path, const char fourcc[4]);
