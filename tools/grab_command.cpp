// tobrix grab: one frame of a device, or frames of a file, as PNG or JPEG
// pictures.
#include <platform/host.h>
#include <tobrix.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <host_support.h>

#include "commands.h"
#include "library_session.h"
#include "picture_file.h"
#include "stream_format.h"
#include "stream_source.h"

namespace {

constexpr const char* kHelp =
    "usage: tobrix grab (--device N | --url URL | --file PATH [--stream K] | --avi PATH) [WHICH] OUT.png|OUT.jpg\n"
    "Writes frames of the stream to PNG or JPEG files, as the name says: the\n"
    "first frame a device or a network stream (rtsp://, http://, https://,\n"
    "udp://, srt://) delivers, or frames of a file, counted from 0:\n"
    "  --frame N       frame N (the default: frame 0)\n"
    "  --time S        the frame shown at S seconds (S times the rate, rounded down)\n"
    "  --frames A,B,.. each of these frames\n"
    "  --every N       frames 0, N, 2N, ... to the end\n"
    "With --frames and --every each frame goes to a file of its own, numbered\n"
    "by its frame: OUT-000010.png, or as a %d in OUT says (frame%04d.png).\n"
    "--stream K plays stream K of the file (as tobrix info numbers its\n"
    "streams) when it has several video streams.\n";

constexpr auto kPatience = std::chrono::seconds(5);
constexpr double kFastest = 999;
constexpr int64_t kLastFrame = int64_t{1} << 40;

// Which frames of a file are wanted, in the order they are taken.
struct Selection {
  std::vector<int64_t> frames{0};
  std::optional<double> seconds;  // --time: the frame is known once the rate is
  int64_t every = 0;              // --every: frames up to the end
  bool numbered = false;          // one file per frame
};

bool ParseFrameList(const std::string& name, const std::string& text, std::vector<int64_t>* frames) {
  frames->clear();
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    int64_t frame = 0;
    if (!ParseInteger(name, text.substr(start, comma - start), 0, kLastFrame, &frame)) return false;
    frames->push_back(frame);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  std::sort(frames->begin(), frames->end());
  frames->erase(std::unique(frames->begin(), frames->end()), frames->end());
  return true;
}

// The file name of frame `frame`: OUT's "%d" (with a width such as %04d)
// filled in, or "-NNNNNN" put before its extension.
std::string NumberedName(const std::string& out, int64_t frame) {
  const size_t percent = out.find('%');
  if (percent != std::string::npos) {
    size_t end = percent + 1;
    while (end < out.size() && std::isdigit(static_cast<unsigned char>(out[end]))) ++end;
    if (end < out.size() && out[end] == 'd') {
      const int width = end > percent + 1 ? std::atoi(out.substr(percent + 1, end - percent - 1).c_str()) : 0;
      char digits[32];
      std::snprintf(digits, sizeof digits, "%0*lld", std::min(width, 20), static_cast<long long>(frame));
      return out.substr(0, percent) + digits + out.substr(end + 1);
    }
  }
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "-%06lld", static_cast<long long>(frame));
  const size_t slash = out.find_last_of('/');
  const size_t dot = out.find_last_of('.');
  const size_t at = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? dot : out.size();
  return out.substr(0, at) + suffix + out.substr(at);
}

// Whether stream `index` of the file is a video stream, as FFmpeg reads
// the file; the complaint printed when it is not.
bool IsVideoStreamOf(const std::string& path, int64_t index) {
  AVFormatContext* context = nullptr;
  if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) return true;  // the set-up says why
  std::string problem;
  if (avformat_find_stream_info(context, nullptr) >= 0) {
    if (index >= context->nb_streams)
      problem = path + " has " + std::to_string(context->nb_streams) + " streams: no stream " + std::to_string(index);
    else if (context->streams[index]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
      problem = "stream " + std::to_string(index) + " of " + path + " is no video stream (see tobrix info)";
  }
  avformat_close_input(&context);
  if (!problem.empty()) Fail(kExitUsage, problem);
  return problem.empty();
}

// A device's or a network stream's first fresh frame; null when none comes
// in time.
const FrameData* TakeLiveFrame(const OpenStream& stream) {
  const auto taken = host_support::TakeFrame(stream.iSource, std::chrono::steady_clock::now() + kPatience);
  return taken.frame && taken.frame->pImage ? taken.frame : nullptr;
}

// Frame `wanted` of a file; null when the file ends before it. `next` is
// the frame the stream delivers next: the file is moved to the frame where
// it can be, and otherwise played up to it.
const FrameData* TakeFileFrame(const OpenStream& stream, int64_t wanted, int64_t* next) {
  if (wanted != *next) {
    __int64 position = wanted;
    if (AviSetPosition(&position, nullptr) == 1) *next = wanted;
  }
  if (wanted < *next) return nullptr;
  for (;;) {
    // A media file's read waits for the frame or the end; an AVI file's
    // reads the frame itself, and hands the last one out again at the end.
    const FrameData* frame = GetImage(stream.iSource, stream.kind == StreamKind::kFile ? 1 : 0);
    if (!frame || !frame->pImage) return nullptr;
    // The library counts an AVI file's frames from 1.
    const int64_t number = stream.kind == StreamKind::kFile ? frame->frameNumber : frame->frameNumber - 1;
    if (number < *next) return nullptr;
    *next = number + 1;
    if (number >= wanted) return number == wanted ? frame : nullptr;
  }
}

int WriteFrame(const FrameData& frame, const OpenStream& stream, int64_t number, const std::string& out) {
  if (!host_support::FrameHoldsPicture(frame, stream.width, stream.height))
    return Fail(kExitFailed, "frame " + std::to_string(number) + " of " + stream.label + " is not a " +
                                 std::to_string(stream.width) + "x" + std::to_string(stream.height) + " picture");
  if (!WritePicture(out, FromBottomUpBgr(frame.pImage, stream.width, stream.height, Rgb24Stride(stream.width))))
    return Fail(kExitWriteFailed, "cannot write " + out);
  std::printf("%s: frame %lld of %s, %dx%d\n", out.c_str(), static_cast<long long>(number), stream.label.c_str(),
              stream.width, stream.height);
  return kExitOk;
}

// Takes and writes the selected frames of a file.
int GrabFileFrames(const OpenStream& stream, Selection selection, const std::string& out) {
  if (selection.seconds) selection.frames = {static_cast<int64_t>(std::floor(*selection.seconds * stream.rate.numerator / stream.rate.denominator + 1e-6))};
  if (selection.every > 0) {
    selection.frames.clear();
    const int64_t end = stream.length > 0 ? stream.length : kLastFrame;
    for (int64_t frame = 0; frame < end && selection.frames.size() < 1000000; frame += selection.every)
      selection.frames.push_back(frame);
  }
  if (stream.length > 0 && selection.every == 0 && selection.frames.back() >= stream.length)
    return Fail(kExitUsage, stream.label + " has " + std::to_string(stream.length) + " frames: no frame " +
                                std::to_string(selection.frames.back()));
  int64_t next = 0;
  int written = 0;
  for (const int64_t wanted : selection.frames) {
    const FrameData* frame = TakeFileFrame(stream, wanted, &next);
    if (!frame) {
      // --every ends where the file does.
      if (selection.every > 0 && written > 0) break;
      const std::string vanished = VanishedReason(stream.iSource);
      return Fail(vanished.empty() ? kExitUsage : kExitFailed, "no frame " + std::to_string(wanted) + " came from " +
                                                                   stream.label + (vanished.empty() ? "" : ": " + vanished));
    }
    const std::string name = selection.numbered ? NumberedName(out, wanted) : out;
    if (const int status = WriteFrame(*frame, stream, wanted, name); status != kExitOk) return status;
    ++written;
  }
  return kExitOk;
}

}  // namespace

int RunGrab(Arguments& arguments) {
  if (arguments.WantsHelp()) return PrintHelp(kHelp);
  std::vector<StreamRequest> requests;
  Selection selection;
  int selections = 0;
  int64_t videoStream = -1;
  std::vector<std::string> bare;
  while (!arguments.Done()) {
    const std::string word = arguments.Next();
    int status = kExitOk;
    std::string value;
    if (TakeStreamOption(word, arguments, &requests, &status)) {
      if (status != kExitOk) return status;
    } else if (word == "--frame" || word == "--time" || word == "--frames" || word == "--every" ||
               word == "--stream") {
      if (!arguments.Value(word, &value)) return kExitUsage;
      int64_t number = 0;
      if (word == "--stream") {
        if (!ParseInteger(word, value, 0, 1 << 20, &videoStream)) return kExitUsage;
        continue;
      }
      ++selections;
      if (word == "--frame") {
        if (!ParseInteger(word, value, 0, kLastFrame, &number)) return kExitUsage;
        selection.frames = {number};
      } else if (word == "--time") {
        double seconds = 0;
        if (value != "0" && !ParseSeconds(word, value, &seconds)) return kExitUsage;
        selection.seconds = seconds;
      } else if (word == "--frames") {
        if (!ParseFrameList(word, value, &selection.frames)) return kExitUsage;
        selection.numbered = true;
      } else {
        if (!ParseInteger(word, value, 1, kLastFrame, &selection.every)) return kExitUsage;
        selection.numbered = true;
      }
    } else if (word.starts_with("-")) {
      return UnknownOption("grab", word);
    } else {
      bare.push_back(word);
    }
  }
  // A stream given as a bare file name is the likeliest mistake of all.
  struct stat file {};
  if (bare.size() > 1 || (requests.empty() && bare.size() == 1))
    for (const std::string& word : bare)
      if (stat(word.c_str(), &file) == 0 && S_ISREG(file.st_mode)) return BareFile("grab", word);
  if (bare.size() > 1) return UnknownOption("grab", bare[1]);
  if (requests.size() != 1) return Fail(kExitUsage, "grab takes one stream: --device N, --url URL, --file PATH or --avi PATH");
  if (bare.empty()) return Fail(kExitUsage, "grab needs the picture file to write (see tobrix grab --help)");
  const std::string out = bare[0];
  if (PictureFormat format; !PictureFormatOf(out, &format))
    return Fail(kExitUsage, "grab writes PNG (.png) or JPEG (.jpg, .jpeg) files, not " + out);
  if (selections > 1) return Fail(kExitUsage, "give one of --frame, --time, --frames and --every");
  if (IsLive(requests[0].kind) && selections > 0)
    return Fail(kExitUsage,
                "--frame, --time, --frames and --every are for files; a device or a network stream gives its next frame");
  if (videoStream >= 0 && requests[0].kind != StreamKind::kFile)
    return Fail(kExitUsage, "--stream is for --file; an AVI file read frame by frame plays its first video stream");
  if (const int status = RefuseOutputOverInput(requests[0].path, out); status != kExitOk) return status;
  if (videoStream >= 0 && !IsVideoStreamOf(requests[0].path, videoStream)) return kExitUsage;

  LibrarySession library;
  if (!library.Started()) return Fail(kExitFailed, "the library did not start");
  HostSetFileVideoStream(static_cast<int>(videoStream));
  std::vector<OpenStream> streams;
  if (const int status = SetUpStreams(requests, &streams); status != kExitOk) return status;
  const OpenStream& stream = streams[0];
  ForgetLibraryFailure();
  if (!PlayVideo()) {
    const std::string cause = LibraryFailure();
    return Fail(kExitFailed, "the stream did not play" + (cause.empty() ? "" : ": " + cause));
  }
  // A media file plays up to a frame as fast as it decodes.
  if (stream.kind == StreamKind::kFile) AviSetRate(kFastest);
  int status = kExitOk;
  if (IsLive(stream.kind)) {
    const FrameData* frame = TakeLiveFrame(stream);
    const std::string vanished = frame ? std::string() : VanishedReason(stream.iSource);
    status = frame ? WriteFrame(*frame, stream, 0, out)
                   : Fail(kExitFailed, "no frame came from " + stream.label + (vanished.empty() ? "" : ": " + vanished));
  } else {
    status = GrabFileFrames(stream, selection, out);
  }
  if (!StopStreams() && status == kExitOk) status = Fail(kExitFailed, "the stream did not stop");
  return status;
}
