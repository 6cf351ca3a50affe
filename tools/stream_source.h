// The streams a command names with --device N, --url URL, --file PATH and
// --avi PATH, set up as library streams.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "command_line.h"
#include "stream_format.h"

enum class StreamKind {
  kDevice,  // a video input device: live frames
  kFile,    // any media file through the filter graph
  kAvi,     // an AVI file read outside the graph, frame by frame
  kUrl,     // a network stream (rtsp, http, https, udp, srt): live, as a device
};

// Whether the stream's frames come live, newest first, with no length.
inline bool IsLive(StreamKind kind) {
  return kind == StreamKind::kDevice || kind == StreamKind::kUrl;
}

struct StreamRequest {
  StreamKind kind;
  int device = -1;
  std::string path;  // a file's path or a network stream's URL
};

// Takes `option` with its value when it names a stream; *status is then
// kExitOk, or the usage error already printed.
bool TakeStreamOption(const std::string& option, Arguments& arguments, std::vector<StreamRequest>* requests,
                      int* status);

struct OpenStream {
  StreamKind kind = StreamKind::kDevice;
  int iSource = -1;
  std::string label;  // the device's name, the file's name or the URL without credentials
  int width = 0;
  int height = 0;
  FrameRate rate;      // frames a second
  int64_t length = 0;  // frames of a file, 0 for a device or when unknown
};

// Sets up every request as a stream (devices keep their numbers, files take
// the free ones) and reads each one's format. Returns kExitOk, or the exit
// code with its complaint printed.
int SetUpStreams(const std::vector<StreamRequest>& requests, std::vector<OpenStream>* streams);

// Why the library says no frame comes from the stream any more: "its
// device went away" or "it stopped on an error (0x...)"; empty while it
// plays, has ended or is stopped.
std::string VanishedReason(int iSource);
