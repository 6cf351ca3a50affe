/*
 * Turns stream options into requests, and requests into opened library streams with a known size
 * and rate. TakeStreamOption collects requests while the command line is read; SetUpStreams then
 * gives each one a stream number, opens it through the helper for its kind and reads its format. A
 * stream's number is its identity in later library calls, so devices get theirs before files and
 * URLs fill the gaps. VanishedReason is asked later, once a stream yields no more frames.
 */
#include "stream_source.h"

#include <platform/network_url.h>
#include <platform/text_conversion.h>
#include <tobrix.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>

#include "library_session.h"
#include "stream_format.h"

namespace {

// Stream numbers run from 0 to 31. The messages below spell out 31 and 32, so they must change
// together with this.
constexpr int kStreams = 32;
// The rate of a stream whose format tells none.
constexpr FrameRate kUnknownRate = {30000, 1001};

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ": <cause>", or nothing when there is none to tell.
std::string Because(const std::string& cause) {
  return cause.empty() ? "" : ": " + cause;
}

// A device's number doubles as its stream number. The name is looked up first, so a missing device
// is reported as missing even when its number is also out of range.
int SetUpDevice(const StreamRequest& request, OpenStream* stream) {
  char name[256];
  if (!GetSourceFilterName(request.device, name, sizeof name))
    return Fail(kExitNoDevice, "no video input device " + std::to_string(request.device) + " (see tobrix devices)");
  stream->label = name;
  if (request.device >= kStreams)
    return Fail(kExitNoDevice, "device " + std::to_string(request.device) + " (" + name +
                                   ") is past 31, the last number a stream can have");
  stream->iSource = request.device;
  // Comes before the open, because the complaint below appends whatever LibraryFailure() tells.
  ForgetLibraryFailure();
  if (!InitVideo(stream->iSource, stream->iSource))
    return Fail(kExitFailed, "device " + std::to_string(request.device) + " (" + name + ") does not open" +
                                 Because(LibraryFailure()));
  return kExitOk;
}

// An unreadable path is told apart from a readable file that does not play: kExitNoFile for the
// first, kExitBadFile for the second.
int SetUpFile(const StreamRequest& request, int iSource, OpenStream* stream) {
  if (access(request.path.c_str(), R_OK) != 0) return Fail(kExitNoFile, "cannot read " + request.path);
  stream->label = BaseName(request.path);
  stream->iSource = iSource;
  ForgetLibraryFailure();
  // AVI files go through InitVideo2 with the path as it stands, other media through InitVideo with
  // a wide one. The converted string is a temporary that lives just until this statement ends, so
  // its pointer must not be kept here.
  const bool opened =
      request.kind == StreamKind::kAvi
          ? InitVideo2(iSource, request.path.c_str(), iSource) == 1
          : InitVideo(iSource, reinterpret_cast<const unsigned short*>(Utf8ToWide(request.path).c_str()), iSource) == 1;
  if (!opened)
    return Fail(kExitBadFile, request.path +
                                  (request.kind == StreamKind::kAvi ? " is not an AVI file that plays"
                                                                    : " is not a media file that plays") +
                                  Because(LibraryFailure()));
  __int64 duration = 0;
  // Without a positive duration the length stays 0, which StreamRecorder reads as unknown and so
  // sets no frame limit from it.
  if (AviGetDuration(iSource, &duration) && duration > 0) stream->length = duration;
  return kExitOk;
}

int SetUpUrl(const StreamRequest& request, int iSource, OpenStream* stream) {
  // Set before the first check, so that every complaint here can name the label instead of the raw
  // URL, which may hold a password.
  stream->label = RedactUrlCredentials(request.path);
  if (!IsNetworkUrl(request.path))
    return Fail(kExitUsage, stream->label + " is no network stream: give rtsp://, rtsps://, http://, https://, udp:// or srt://");
  stream->iSource = iSource;
  ForgetLibraryFailure();
  if (InitVideo(iSource, reinterpret_cast<const unsigned short*>(Utf8ToWide(request.path).c_str()), iSource) != 1)
    return Fail(kExitBadFile, stream->label + " does not play" + Because(LibraryFailure()));
  return kExitOk;
}

}  // namespace

// The return value says whether the option belongs here, not whether it was good: a bad value also
// returns true, with *status left at kExitUsage. On false, *status and the requests are untouched.
bool TakeStreamOption(const std::string& option, Arguments& arguments, std::vector<StreamRequest>* requests,
                      int* status) {
  StreamRequest request;
  if (option == "--device")
    request.kind = StreamKind::kDevice;
  else if (option == "--file")
    request.kind = StreamKind::kFile;
  else if (option == "--avi")
    request.kind = StreamKind::kAvi;
  else if (option == "--url")
    request.kind = StreamKind::kUrl;
  else
    return false;
  std::string value;
  *status = kExitUsage;
  if (!arguments.Value(option, &value)) return true;
  if (request.kind == StreamKind::kDevice) {
    int64_t device = 0;
    // The upper bound keeps the cast to int exact. It is wider than the range of stream numbers:
    // device 40 is accepted here and refused in SetUpDevice.
    if (!ParseInteger(option, value, 0, 1 << 20, &device)) return true;
    request.device = static_cast<int>(device);
  } else {
    request.path = value;
  }
  requests->push_back(request);
  *status = kExitOk;
  return true;
}

// Works in two passes, since a device cannot move to another number but a file can. With --file
// a.mp4 --device 0, the device keeps 0 and the file gets 1, though it was named first.
int SetUpStreams(const std::vector<StreamRequest>& requests, std::vector<OpenStream>* streams) {
  if (requests.empty()) return Fail(kExitUsage, "no stream: name one with --device N, --url URL, --file PATH or --avi PATH");
  if (requests.size() > kStreams)
    return Fail(kExitTooManyStreams,
                std::to_string(requests.size()) + " streams asked for; the library takes at most 32 at once");
  std::array<bool, kStreams> taken{};
  for (const StreamRequest& request : requests) {
    // Device numbers outside the table are skipped to keep the index valid; SetUpDevice refuses
    // them in the second pass.
    if (request.kind != StreamKind::kDevice || request.device < 0 || request.device >= kStreams) continue;
    if (taken[request.device]) return Fail(kExitUsage, "device " + std::to_string(request.device) + " is named twice");
    taken[request.device] = true;
  }
  // Moves only forward. With at most 32 requests, each holding at most one number, a free entry is
  // left whenever a file or URL looks for one, so the search stays inside the table.
  int nextFree = 0;
  for (const StreamRequest& request : requests) {
    OpenStream stream;
    stream.kind = request.kind;
    int status = kExitOk;
    if (request.kind == StreamKind::kDevice) {
      status = SetUpDevice(request, &stream);
    } else {
      while (taken[nextFree]) ++nextFree;
      taken[nextFree] = true;
      status = request.kind == StreamKind::kUrl ? SetUpUrl(request, nextFree, &stream)
                                                : SetUpFile(request, nextFree, &stream);
    }
    // The first failure ends the set-up, and the streams appended before it stay in *streams.
    if (status != kExitOk) return status;
    VIDEOINFOHEADER format{};
    // A negative height is valid, as it marks a top-down picture; zero is not. Passing this check
    // guarantees a positive width and height to code that computes frame sizes.
    if (!GetStreamFormat(stream.iSource, &format) || format.bmiHeader.biWidth <= 0 || format.bmiHeader.biHeight == 0)
      return Fail(kExitFailed,
                  "stream " + std::to_string(stream.iSource) + " (" + stream.label + ") tells no picture size");
    stream.width = format.bmiHeader.biWidth;
    stream.height = std::abs(format.bmiHeader.biHeight);
    stream.rate = FormatFrameRate(format, kUnknownRate);
    streams->push_back(stream);
  }
  return kExitOk;
}

// StreamRecorder asks this when a wait reports the stream's end: a text makes the ending
// kVanished, while an empty one means a media file's normal end or a live stream gone silent.
std::string VanishedReason(int iSource) {
  int state = STREAM_STATE_STOPPED;
  HRESULT result = S_OK;
  if (!GetStreamState(iSource, &state, &result)) return {};
  if (state == STREAM_STATE_DEVICE_LOST) return "its device went away";
  if (state != STREAM_STATE_FAILED) return {};
  // Holds "0x", eight digits and the terminator. The cast to unsigned prints a failing, negative
  // HRESULT as its usual code, such as 0x80004005.
  char code[16];
  std::snprintf(code, sizeof code, "%#x", static_cast<unsigned>(result));
  return std::string("it stopped on an error (") + code + ")";
}
