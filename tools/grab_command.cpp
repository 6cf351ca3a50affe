// tobrix grab: one frame of a device, or frame N of a file, as a PNG.
#include <tobrix.h>

#include <chrono>

#include <host_support.h>

#include "commands.h"
#include "library_session.h"
#include "png_file.h"
#include "stream_format.h"
#include "stream_source.h"

namespace {

constexpr const char* kHelp =
    "usage: tobrix grab (--device N | --file PATH | --avi PATH) [--frame N] OUT.png\n"
    "Writes one frame of the stream to a PNG file: the first frame a device\n"
    "delivers, or frame N (from 0, default 0) of a file.\n";

constexpr auto kPatience = std::chrono::seconds(5);
constexpr double kFastest = 999;

// Frame `wanted` of a file (from 0), or a device's first frame; null when
// none comes. A media file's frames come in turn until its end, which the
// library reports; an AVI file's reader reads each frame in GetImage; a
// device gets a deadline.
const FrameData* TakeFrame(const OpenStream& stream, int64_t wanted) {
  if (stream.kind == StreamKind::kFile) {
    for (int64_t taken = 0;; ++taken) {
      const FrameData* frame = GetImage(stream.iSource, 1);
      if (!frame || !frame->pImage || taken == wanted) return frame;
    }
  }
  if (stream.kind == StreamKind::kDevice) {
    const auto taken = host_support::TakeFrame(stream.iSource, std::chrono::steady_clock::now() + kPatience);
    return taken.frame && taken.frame->pImage ? taken.frame : nullptr;
  }
  // An AVI file's reader hands its last frame out again at the end.
  int64_t lastNumber = -1;
  for (int64_t taken = 0;; ++taken) {
    const FrameData* frame = GetImage(stream.iSource, 0);
    if (!frame || !frame->pImage || (taken > 0 && frame->frameNumber == lastNumber)) return nullptr;
    if (taken == wanted) return frame;
    lastNumber = frame->frameNumber;
  }
}

}  // namespace

int RunGrab(Arguments& arguments) {
  if (arguments.WantsHelp()) return PrintHelp(kHelp);
  std::vector<StreamRequest> requests;
  int64_t wanted = 0;
  std::string out;
  while (!arguments.Done()) {
    const std::string word = arguments.Next();
    int status = kExitOk;
    if (TakeStreamOption(word, arguments, &requests, &status)) {
      if (status != kExitOk) return status;
    } else if (word == "--frame") {
      std::string value;
      if (!arguments.Value(word, &value) || !ParseInteger(word, value, 0, int64_t{1} << 40, &wanted)) return kExitUsage;
    } else if (word.starts_with("-") || !out.empty()) {
      return UnknownOption("grab", word);
    } else {
      out = word;
    }
  }
  if (requests.size() != 1) return Fail(kExitUsage, "grab takes one stream: --device N, --file PATH or --avi PATH");
  if (out.empty()) return Fail(kExitUsage, "grab needs the PNG file to write (see tobrix grab --help)");
  if (requests[0].kind == StreamKind::kDevice && wanted != 0)
    return Fail(kExitUsage, "--frame is for files; a device gives its next frame");
  if (const int status = RefuseOutputOverInput(requests[0].path, out); status != kExitOk) return status;

  LibrarySession library;
  if (!library.Started()) return Fail(kExitFailed, "the library did not start");
  std::vector<OpenStream> streams;
  if (const int status = SetUpStreams(requests, &streams); status != kExitOk) return status;
  const OpenStream& stream = streams[0];
  if (stream.kind == StreamKind::kAvi && wanted >= stream.length)
    return Fail(kExitUsage,
                stream.label + " has " + std::to_string(stream.length) + " frames: no frame " + std::to_string(wanted));
  if (!PlayVideo()) return Fail(kExitFailed, "the stream did not play");
  // A file is moved straight to the frame where it can be, and otherwise
  // played up to it as fast as it decodes.
  __int64 position = wanted;
  const bool moved = stream.kind != StreamKind::kDevice && wanted > 0 && AviSetPosition(&position, nullptr) == 1;
  if (stream.kind == StreamKind::kFile) AviSetRate(kFastest);
  int status = kExitOk;
  const FrameData* frame = TakeFrame(stream, moved ? 0 : wanted);
  if (!frame)
    status = Fail(stream.kind == StreamKind::kDevice ? kExitFailed : kExitUsage,
                  "no frame " + std::to_string(wanted) + " came from " + stream.label);
  else if (!FrameHoldsPicture(*frame, stream.width, stream.height))
    status = Fail(kExitFailed, "frame " + std::to_string(wanted) + " of " + stream.label + " is not a " +
                                   std::to_string(stream.width) + "x" + std::to_string(stream.height) + " picture");
  else if (!WritePng(out, FromBottomUpBgr(frame->pImage, stream.width, stream.height, Rgb24Stride(stream.width))))
    status = Fail(kExitWriteFailed, "cannot write " + out);
  if (!StopStreams() && status == kExitOk) status = Fail(kExitFailed, "the stream did not stop");
  if (status == kExitOk)
    std::printf("%s: frame %lld of %s, %dx%d\n", out.c_str(), static_cast<long long>(wanted), stream.label.c_str(),
                stream.width, stream.height);
  return status;
}
