#include "stream.h"

#include "library_log.h"
#include "library_session.h"

#include <platform/host.h>
#include <platform/network_url.h>
#include <platform/text_conversion.h>
#include <host_support.h>
#include <tobrix.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cmath>
#include <cstring>

namespace py = pybind11;

namespace {

// The graph's rate for file streams: a sample is due at once, so a file
// plays as fast as its frames are taken (the buffer holds the producer
// until then). Realtime streams pace themselves as they are read.
constexpr double kAsFastAsTaken = 1e6;

std::string FourccText(DWORD code) {
  if (code == BI_RGB) return "";
  std::string text;
  for (int shift = 0; shift < 32; shift += 8) text += static_cast<char>((code >> shift) & 0xFF);
  return text;
}

void RequireReadable(const std::string& path) {
  if (path.empty()) throw py::value_error("the path is empty");
  if (access(path.c_str(), R_OK) != 0) {
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
    throw py::error_already_set();
  }
}

}  // namespace

Stream::Stream(Kind kind, int device, const std::string& path, bool realtime, int videoStream)
    : kind_(kind), realtime_(realtime) {
  const bool live = kind == Kind::kDevice || kind == Kind::kUrl;
  if (realtime && live) throw py::value_error("a device or network stream is live: realtime is for files");
  if (videoStream >= 0 && kind != Kind::kFile)
    throw py::value_error("video_stream is for file=: an AVI file read frame by frame plays its first video stream");
  JoinApartment();
  LibrarySession& session = LibrarySession::Get();
  int index = -1;
  std::function<int()> setUp;
  if (kind == Kind::kDevice) {
    char name[256];
    if (device < 0 || device > 31 || !GetSourceFilterName(device, name, sizeof name))
      throw py::value_error("there is no video input device " + std::to_string(device));
    if (session.IsOpen(device)) throw py::value_error("device " + std::to_string(device) + " is already open");
    index = device;
    setUp = [index] { return InitVideo(index, index); };
  } else if (kind == Kind::kUrl) {
    if (!IsNetworkUrl(path))
      throw py::value_error(RedactUrlCredentials(path) +
                            " is no network stream: give rtsp://, rtsps://, http://, https://, udp:// or srt://");
    index = session.FreeIndex();
    if (index < 0) throw LibraryError("all 32 streams are open");
    setUp = [index, wide = Utf8ToWide(path)] {
      return InitVideo(index, reinterpret_cast<const unsigned short*>(wide.c_str()), index);
    };
  } else {
    RequireReadable(path);
    index = session.FreeIndex();
    if (index < 0) throw LibraryError("all 32 streams are open");
    if (kind == Kind::kFile) {
      setUp = [index, wide = Utf8ToWide(path), videoStream] {
        // The platform plays the chosen video stream of the files it opens
        // while the choice stands; every other file its first.
        HostSetFileVideoStream(videoStream);
        const int opened = InitVideo(index, reinterpret_cast<const unsigned short*>(wide.c_str()), index);
        HostSetFileVideoStream(-1);
        return opened && AviSetRate(kAsFastAsTaken);
      };
    } else {
      setUp = [index, path] { return InitVideo2(index, path.c_str(), index); };
    }
  }
  const std::string what =
      kind == Kind::kDevice ? "cannot open device " + std::to_string(device) : "cannot open " + RedactUrlCredentials(path);
  py::gil_scoped_release nogil;
  session.Open(index, this, what.c_str(), setUp, !live);
  index_ = index;
  // The library asks the platform about the file afresh for its format and
  // length: about the chosen stream while the choice stands.
  HostSetFileVideoStream(videoStream);
  try {
    ReadFormat();
  } catch (const LibraryError&) {
    HostSetFileVideoStream(-1);
    session.Close(index);
    index_ = -1;
    throw;
  }
  if (!live) {
    AviGetDuration(index, &duration_);
    const FrameRate own = kind == Kind::kFile ? MediaFileRate(path) : AviFileRate(path);
    if (own.num > 0) rate_ = own;
  }
  HostSetFileVideoStream(-1);
}

void Stream::ReadFormat() {
  VIDEOINFOHEADER format{};
  RequireSuccess("the stream's picture size is unknown", [&] {
    return GetStreamFormat(index_, &format) && format.bmiHeader.biWidth > 0 && format.bmiHeader.biHeight != 0;
  });
  width_ = format.bmiHeader.biWidth;
  height_ = std::abs(format.bmiHeader.biHeight);
  // A file's own rate replaces this once the stream is open.
  rate_ = kind_ == Kind::kDevice ? DeviceRate(index_, width_, height_, format.AvgTimePerFrame)
                                 : FrameTimeRate(format.AvgTimePerFrame);
  fourcc_ = FourccText(format.bmiHeader.biCompression);
}

Stream::~Stream() {
  try {
    Close();
  } catch (const std::exception&) {
    // A stream that cannot be stopped is left to the library's shut-down.
  }
}

void Stream::CheckOpen() const {
  if (Closed()) throw py::value_error("the stream is closed");
}

bool Stream::AtEnd() const {
  switch (kind_) {
    case Kind::kDevice:
    case Kind::kUrl:
      return false;
    case Kind::kFile:
      return duration_ > 0 && position_.load() >= duration_;
    case Kind::kAvi:
      return GetFrame(index_) >= duration_;
  }
  return false;
}

bool Stream::PlaysOn() const {
  // Opening, moving or closing another stream stops or moves every graph
  // stream, which ends a wait for this one's frame: once the change is over,
  // a stream that still plays has frames to come.
  if (kind_ == Kind::kAvi) return false;
  LibrarySession::Get().Settle();
  int state = STREAM_STATE_STOPPED;
  HRESULT result = S_OK;
  return !Closed() && GetStreamState(index_, &state, &result) && state == STREAM_STATE_PLAYING && !AtEnd();
}

bool Stream::Vanished(int* state, int32_t* result) const {
  return GetStreamState(index_, state, result) &&
         (*state == STREAM_STATE_DEVICE_LOST || *state == STREAM_STATE_FAILED);
}

std::string Stream::State() const {
  int state = STREAM_STATE_STOPPED;
  HRESULT result = S_OK;
  if (Closed() || !GetStreamState(index_, &state, &result)) return "stopped";
  switch (state) {
    case STREAM_STATE_PLAYING:
      // A file's reads end once its last frame is taken, before the graph
      // has told the end.
      return AtEnd() ? "ended" : "playing";
    case STREAM_STATE_ENDED:
      return "ended";
    case STREAM_STATE_DEVICE_LOST:
      return "device lost";
    case STREAM_STATE_FAILED:
      return "failed";
  }
  return "stopped";
}

FrameData* Stream::Take(bool wait) {
  // An AVI-file stream's frames are read by the call itself, at our pace.
  if (kind_ == Kind::kAvi) return GetImage(index_, 0);
  // A waiting read on a media file comes back empty at the stream's end.
  if (kind_ == Kind::kFile) return GetImage(index_, wait ? 1 : 0);
  if (!wait) return GetImage(index_, 0);
  // A device's read wakes with its frame, and lets Python handle a signal
  // meanwhile, so Ctrl-C ends the wait. A network stream's wait ends when
  // it loses its connection, which the read then tells.
  bool signalled = false;
  const host_support::TakenFrame taken =
      host_support::TakeFrame(index_, std::chrono::steady_clock::time_point::max(), [&] {
        int state = 0;
        int32_t result = S_OK;
        if (kind_ == Kind::kUrl && Vanished(&state, &result)) return true;
        py::gil_scoped_acquire gil;
        signalled = PyErr_CheckSignals() != 0;
        return signalled;
      });
  if (signalled) {
    py::gil_scoped_acquire gil;
    throw py::error_already_set();
  }
  return taken.frame;
}

int64_t Stream::NumberOf(const FrameData& frame) const {
  // The library counts a device's frames and an AVI file's positions from
  // 1, a media file's from 0.
  if (Live()) return frame.frameNumber - 1 - numberShift_.load();
  return kind_ == Kind::kFile ? frame.frameNumber : frame.frameNumber - 1;
}

py::object Stream::Read(bool wait) {
  CheckOpen();
  JoinApartment();
  py::array_t<uint8_t> image({height_, width_, 3});
  uint8_t* out = image.mutable_data();
  bool taken = false;
  bool misfit = false;
  int64_t number = 0;
  int64_t timeStamp = 0;
  {
    py::gil_scoped_release nogil;
    std::lock_guard guard(reading_);
    while (!Closed() && !AtEnd()) {
      FrameData* frame = Take(wait);
      if (!frame && wait && PlaysOn()) continue;
      if (!frame || !frame->pImage) break;
      // A record that tells its own format must be of the stream's size.
      misfit = !host_support::FrameHoldsPicture(*frame, width_, height_);
      if (misfit) break;
      number = NumberOf(*frame);
      // After the library started or moved the streams, a file stream goes
      // on where its user is.
      if (!Live() && number < position_.load()) continue;
      // Rows come bottom first, each padded to four bytes.
      const size_t row = static_cast<size_t>(width_) * 3;
      const size_t stride = (row + 3) & ~size_t{3};
      for (int y = 0; y < height_; ++y) std::memcpy(out + y * row, frame->pImage + (height_ - 1 - y) * stride, row);
      timeStamp = frame->timeStamp;
      taken = true;
      position_.store(number + 1);
      if (realtime_)
        Pace(kind_ == Kind::kAvi && rate_.num > 0
                 ? static_cast<double>(number) * static_cast<double>(rate_.den) / static_cast<double>(rate_.num)
                 : static_cast<double>(timeStamp) / 1e7);
      break;
    }
  }
  if (misfit)
    throw std::runtime_error("the frame is not a " + std::to_string(width_) + "x" + std::to_string(height_) +
                             " picture");
  int state = 0;
  HRESULT result = S_OK;
  if (!taken && !Closed() && Vanished(&state, &result)) {
    if (state == STREAM_STATE_DEVICE_LOST && kind_ == Kind::kUrl)
      throw DeviceLost("network stream " + std::to_string(index_) +
                       " lost its connection; it connects again by itself, and reads go on once it is back");
    if (state == STREAM_STATE_DEVICE_LOST) throw DeviceLost("the device of stream " + std::to_string(index_) + " went away");
    char code[16];
    std::snprintf(code, sizeof code, "%#x", static_cast<unsigned>(result));
    throw LibraryError("stream " + std::to_string(index_) + " stopped on an error (" + code + ")");
  }
  if (!taken) return py::none();
  return py::cast(Frame{std::move(image), number, timeStamp / 1e7});
}

void Stream::Pace(double seconds) {
  using Clock = std::chrono::steady_clock;
  if (paceFromNext_.exchange(false)) {
    paceStart_ = Clock::now();
    paceOrigin_ = seconds;
    return;
  }
  const auto due = paceStart_ + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>((seconds - paceOrigin_) / pace_.load()));
  for (auto now = Clock::now(); now < due; now = Clock::now()) {
    std::this_thread::sleep_for(std::min<Clock::duration>(due - now, host_support::kInterruptCheck));
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  }
}

void Stream::Seek(int64_t frame) {
  CheckOpen();
  if (Live()) throw py::value_error("a device or network stream is live: it cannot seek");
  if (frame < 0 || (duration_ > 0 && frame > duration_))
    throw py::value_error("no frame " + std::to_string(frame) + " in a file of " + std::to_string(duration_) +
                          " frames");
  JoinApartment();
  py::gil_scoped_release nogil;
  std::lock_guard guard(reading_);
  position_.store(frame);
  LibrarySession::Get().Seek();
}

void Stream::Moved() {
  paceFromNext_.store(true);
}

void Stream::SetRate(double rate) {
  CheckOpen();
  if (!realtime_) throw py::value_error("rate paces a realtime stream: open it with realtime=True");
  if (!(rate > 0) || !std::isfinite(rate)) throw py::value_error("the rate must be above 0");
  pace_.store(rate);
  paceFromNext_.store(true);
}

py::object Stream::Fps() const {
  if (rate_.num <= 0) return py::none();
  return py::module_::import("fractions").attr("Fraction")(rate_.num, rate_.den);
}

std::optional<int64_t> Stream::FrameCount() const {
  if (Live()) return std::nullopt;
  return duration_ > 0 ? duration_ : 0;
}

int64_t Stream::Length() const {
  CheckOpen();
  if (Live()) throw py::type_error("a device or network stream is live: it has no length");
  return duration_ > 0 ? duration_ : 0;
}

py::dict Stream::Format() const {
  py::dict format;
  format["width"] = width_;
  format["height"] = height_;
  format["fps"] = Fps();
  format["fourcc"] = fourcc_;
  return format;
}

void Stream::SetFormat(const py::dict& format) {
  CheckOpen();
  if (kind_ != Kind::kDevice) throw py::value_error("only a device stream's format can be set");
  if (!format.contains("width") || !format.contains("height"))
    throw py::value_error("a format needs a width and a height");
  const int width = format["width"].cast<int>();
  const int height = format["height"].cast<int>();
  const double fps = format.contains("fps") ? format["fps"].cast<double>() : 0;
  if (width <= 0 || height <= 0 || fps < 0) throw py::value_error("width, height and fps must be above 0");
  JoinApartment();
  py::gil_scoped_release nogil;
  std::lock_guard guard(reading_);
  const int index = index_;
  LibrarySession::Get().Reconfigure(index, "the format was refused", [index, width, height, fps] {
    VIDEOINFOHEADER wanted{};
    if (!GetStreamFormat(index, &wanted)) return 0;
    wanted.bmiHeader.biWidth = width;
    wanted.bmiHeader.biHeight = wanted.bmiHeader.biHeight < 0 ? -height : height;
    wanted.bmiHeader.biSizeImage = 0;
    // No rate given: the size's own (the source's fastest).
    wanted.AvgTimePerFrame = fps > 0 ? std::llround(1e7 / fps) : 0;
    return SetStreamFormat(index, &wanted);
  });
  ReadFormat();
}

void Stream::Close() {
  if (Closed()) return;
  JoinApartment();
  py::gil_scoped_release nogil;
  std::lock_guard guard(reading_);
  const int index = index_;
  index_ = -1;
  LibrarySession::Get().Close(index);
}
