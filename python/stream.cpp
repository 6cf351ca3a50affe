#include "stream.h"

#include "library_log.h"
#include "library_session.h"

#include <platform/text_conversion.h>
#include <host_support.h>
#include <tobrix.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

namespace py = pybind11;

namespace {

std::string FourccText(DWORD code) {
  if (code == BI_RGB) return "";
  std::string text;
  for (int shift = 0; shift < 32; shift += 8) text += static_cast<char>((code >> shift) & 0xFF);
  return text;
}

// Whether a frame's own format is a 24-bit picture of this size with the
// bytes for it, rows padded to four bytes.
bool OfSize(const BITMAPINFOHEADER& header, int width, int height) {
  const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
  return header.biWidth == width && std::abs(header.biHeight) == height && header.biBitCount == 24 &&
         header.biSizeImage >= stride * static_cast<size_t>(height);
}

void RequireReadable(const std::string& path) {
  if (path.empty()) throw py::value_error("the path is empty");
  if (access(path.c_str(), R_OK) != 0) {
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
    throw py::error_already_set();
  }
}

}  // namespace

Stream::Stream(Kind kind, int device, const std::string& path) : kind_(kind) {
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
  } else {
    RequireReadable(path);
    index = session.FreeIndex();
    if (index < 0) throw LibraryError("all 32 streams are open");
    if (kind == Kind::kFile) {
      setUp = [index, wide = Utf8ToWide(path)] {
        return InitVideo(index, reinterpret_cast<const unsigned short*>(wide.c_str()), index);
      };
    } else {
      setUp = [index, path] { return InitVideo2(index, path.c_str(), index); };
    }
  }
  const std::string what =
      kind == Kind::kDevice ? "cannot open device " + std::to_string(device) : "cannot open " + path;
  py::gil_scoped_release nogil;
  session.Open(index, this, what.c_str(), setUp, kind != Kind::kDevice);
  index_ = index;
  try {
    ReadFormat();
  } catch (const LibraryError&) {
    session.Close(index);
    index_ = -1;
    throw;
  }
  if (kind != Kind::kDevice) AviGetDuration(index, &duration_);
}

void Stream::ReadFormat() {
  VIDEOINFOHEADER format{};
  RequireSuccess("the stream's picture size is unknown", [&] {
    return GetStreamFormat(index_, &format) && format.bmiHeader.biWidth > 0 && format.bmiHeader.biHeight != 0;
  });
  width_ = format.bmiHeader.biWidth;
  height_ = std::abs(format.bmiHeader.biHeight);
  fps_ = format.AvgTimePerFrame > 0 ? RefTime2FPS(format.AvgTimePerFrame) : 0;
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
      return false;
    case Kind::kFile:
      return duration_ > 0 && nextNumber_.load() >= duration_;
    case Kind::kAvi:
      return GetFrame(index_) >= duration_;
  }
  return false;
}

FrameData* Stream::Take(bool wait) {
  // An AVI-file stream's frames are read by the call itself, at our pace.
  if (kind_ == Kind::kAvi) return GetImage(index_, 0);
  // A waiting read on a media file comes back empty at the stream's end.
  if (kind_ == Kind::kFile) return GetImage(index_, wait ? 1 : 0);
  if (!wait) return GetImage(index_, 0);
  // A device's read wakes with its frame, and lets Python handle a signal
  // meanwhile, so Ctrl-C ends the wait.
  bool signalled = false;
  const host_support::TakenFrame taken =
      host_support::TakeFrame(index_, std::chrono::steady_clock::time_point::max(), [&] {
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
    if (!Closed() && !AtEnd()) {
      FrameData* frame = Take(wait);
      // A record that tells its own format must be of the stream's size.
      misfit = frame && frame->pImage && frame->pFormat && !OfSize(frame->pFormat->bmiHeader, width_, height_);
      if (frame && frame->pImage && !misfit) {
        // Rows come bottom first, each padded to four bytes.
        const size_t row = static_cast<size_t>(width_) * 3;
        const size_t stride = (row + 3) & ~size_t{3};
        for (int y = 0; y < height_; ++y)
          std::memcpy(out + y * row, frame->pImage + (height_ - 1 - y) * stride, row);
        number = frame->frameNumber;
        timeStamp = frame->timeStamp;
        taken = true;
      }
    }
  }
  if (misfit)
    throw std::runtime_error("the frame is not a " + std::to_string(width_) + "x" + std::to_string(height_) +
                             " picture");
  if (!taken) return py::none();
  if (kind_ == Kind::kFile) nextNumber_.store(number + 1);
  return py::cast(Frame{std::move(image), number, timeStamp / 1e7});
}

void Stream::Seek(int64_t frame) {
  CheckOpen();
  JoinApartment();
  py::gil_scoped_release nogil;
  LibrarySession::Get().Seek(frame);
}

void Stream::Moved(int64_t frame) {
  nextNumber_.store(frame);
}

double Stream::Rate() const {
  return LibrarySession::Get().Rate();
}

void Stream::SetRate(double rate) {
  CheckOpen();
  if (!(rate > 0)) throw py::value_error("the rate must be above 0");
  JoinApartment();
  py::gil_scoped_release nogil;
  LibrarySession::Get().SetRate(rate);
}

py::dict Stream::Format() const {
  py::dict format;
  format["width"] = width_;
  format["height"] = height_;
  format["fps"] = fps_;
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
