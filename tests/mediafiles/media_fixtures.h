// Media files made with FFmpeg's encoders for the playback tests, FFmpeg's
// own decoding of them, and a graph that plays one into a frame recorder.
#pragma once

#include <graph_fixture.h>

extern "C" {
#include <libavutil/frame.h>
}

#include <string>
#include <vector>

struct ClipRecipe {
  const char* container;  // libavformat muxer name
  const char* codec;      // video encoder name
  int width = 160;
  int height = 120;
  int rateNum = 25;  // frames per second as a fraction
  int rateDen = 1;
  int frames = 64;
  int bFrames = 0;
  int gop = 12;
  const char* audio = nullptr;  // audio encoder, interleaved
  bool audioFirst = false;      // the audio stream is stream 0
  // Duration of the last frame in frame durations, to make a stream of an
  // exact length (0: a whole frame).
  double lastFrameShare = 0;
  // Frames one and two ticks of the rate apart in turn: on average at two
  // thirds of it.
  bool variableRate = false;
  const char* pixels = nullptr;  // the encoder's pixel format; its first one without
  // Draws frame `index` into a picture of three 8-bit planes (YUV); without,
  // a moving ramp and a block whose place codes the index. Other pixel
  // formats are converted from 4:4:4.
  void (*draw)(AVFrame* frame, int index) = nullptr;
  // Seconds of audio when they are to outlast the video (0: as long as it).
  double audioSeconds = 0;
};

// Writes the file; fails the test on any FFmpeg error.
void WriteMediaFile(const std::string& path, const ClipRecipe& recipe);

// A picture as the graph delivers it: RGB24 bottom-up, rows padded to four
// bytes.
using Picture = std::vector<BYTE>;
// Every frame of the file's first video stream, as FFmpeg decodes it, in
// presentation order, converted as the ffmpeg tool converts (24 bits
// bottom-up unless asked otherwise).
std::vector<Picture> DecodeWithFFmpeg(const std::string& path, int bitCount = 24, bool topDown = false);

// Every frame of the file's first video stream as the ffmpeg tool decodes
// it (`ffmpeg -i F -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt
// bgr24 -`), turned bottom-up with rows padded to four bytes: pictures of
// `width` × `height`.
std::vector<Picture> DecodeWithFFmpegTool(const std::string& path, int width, int height);

// Runs the ffmpeg tool with these arguments (quiet, overwriting); false
// when it fails.
bool RunFFmpeg(const std::string& arguments);

// A fresh directory for the files of one test, removed at the end.
struct TempDir {
  TempDir();
  ~TempDir();
  std::string File(const std::string& name) const { return path + "/" + name; }
  std::string path;
};

std::u16string Wide(const std::string& text);

// An in-place filter that notes the end of the stream: placed in front of
// the renderer, it shows that the end reached it.
class EndWatch;
EndWatch* CreateEndWatch();
IBaseFilter* AsFilter(EndWatch* watch);
bool WaitForEnd(EndWatch* watch, double seconds);
// Forgets the ends seen so far.
void ResetEnd(EndWatch* watch);
int EndsSeen(EndWatch* watch);

// file source -> (splitter) -> decoder -> Video Breakout -> end watch ->
// null renderer, bound to the recorder, built by the graph's AddSourceFilter
// and intelligent connect.
struct FilePlayback : TestGraph {
  explicit FilePlayback(const std::string& path);
  // Plays from the current position at a high rate and keeps every picture.
  void Play(size_t keep);
  HRESULT built = E_FAIL;
  IBaseFilter* source = nullptr;
  IBaseFilter* breakout = nullptr;
  EndWatch* watch = nullptr;
};
