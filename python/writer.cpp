#include "writer.h"

#include "library_log.h"
#include "library_session.h"

#include <host_support.h>

#include <platform/host.h>
#include <tobrix.h>

#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>

namespace py = pybind11;

namespace {

// Writers the module's objects hold; the library has no call that says
// which numbers are free.
std::mutex g_numbersLock;
std::array<bool, 32> g_numbersUsed{};

int ClaimNumber() {
  std::lock_guard guard(g_numbersLock);
  for (size_t i = 0; i < g_numbersUsed.size(); ++i) {
    if (g_numbersUsed[i]) continue;
    g_numbersUsed[i] = true;
    return static_cast<int>(i);
  }
  return -1;
}

void ReleaseNumber(int number) {
  std::lock_guard guard(g_numbersLock);
  g_numbersUsed[number] = false;
}

// The chooser's answer: the entry of the wanted FOURCC with the
// compressor's default settings, or a cancel when the library offers none.
int ChooseFourcc(HWND, const char*, UINT, const BITMAPINFOHEADER*, const CompressorEntry* entries, int count,
                 CompressorChoice* choice, void* context) {
  const DWORD wanted = *static_cast<const DWORD*>(context);
  for (int i = 0; i < count; ++i) {
    if (entries[i].fccHandler != wanted) continue;
    *choice = {wanted, -1, -1, 0};
    return 1;
  }
  return 0;
}

// Codec names are FOURCCs, in any case, as the tool takes them.
DWORD FourccCode(const std::optional<std::string>& codec) {
  if (!codec) return FOURCC_DIB;
  if (codec->size() != 4) throw py::value_error("a codec is four characters, such as \"MJPG\"");
  char upper[4];
  for (int i = 0; i < 4; ++i) upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>((*codec)[i])));
  return mmioFOURCC(upper[0], upper[1], upper[2], upper[3]);
}

// The writer writes AVI files only: a name that asks for another container
// would get an AVI under it.
void RequireAviName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return;
  std::string extension = path.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension != "avi")
    throw py::value_error("Writer writes AVI files: name the file .avi, not ." + path.substr(dot + 1));
}

struct Rate {
  long long numerator;
  long long denominator;
};

// A float's rate: a whole number, an NTSC rate (a whole rate slowed by
// 1000/1001, as 29.97 is 30000/1001), or the nearest fraction with a
// denominator up to 1001.
Rate RateOfFloat(double fps) {
  if (fps == std::round(fps)) return {std::llround(fps), 1};
  const double whole = std::round(fps * 1.001);
  if (whole > 0 && std::abs(whole * 1000 / 1001 - fps) < 5e-4) return {std::llround(whole) * 1000, 1001};
  const py::object nearest =
      py::module_::import("fractions").attr("Fraction")(fps).attr("limit_denominator")(1001);
  return {nearest.attr("numerator").cast<long long>(), nearest.attr("denominator").cast<long long>()};
}

// Rationals (int, Fraction, NumPy's integers) are taken exactly, other
// real numbers as floats.
Rate RateOf(const py::object& fps) {
  const py::module_ numbers = py::module_::import("numbers");
  if (py::isinstance<py::bool_>(fps) || !py::isinstance(fps, numbers.attr("Real")))
    throw py::type_error("fps is a number of frames a second, such as 25, 29.97 or Fraction(30000, 1001)");
  Rate rate{0, 1};
  if (py::isinstance(fps, numbers.attr("Rational"))) {
    rate = {py::int_(fps.attr("numerator")).cast<long long>(), py::int_(fps.attr("denominator")).cast<long long>()};
  } else {
    const double value = py::float_(fps);
    if (!(value > 0) || !std::isfinite(value)) throw py::value_error("fps must be above 0");
    rate = RateOfFloat(value);
  }
  if (rate.numerator <= 0 || rate.denominator <= 0) throw py::value_error("fps must be above 0");
  if (rate.numerator > INT32_MAX || rate.denominator > INT32_MAX)
    throw py::value_error("fps must be a fraction of numbers below 2**31");
  return rate;
}

std::string Shape(const py::array& array) {
  std::ostringstream text;
  text << "(";
  for (py::ssize_t i = 0; i < array.ndim(); ++i) text << (i ? ", " : "") << array.shape(i);
  text << (array.ndim() == 1 ? ",)" : ")");
  return text.str();
}

}  // namespace

Writer::Writer(const FilePath& file, int width, int height, const py::object& fps,
               const std::optional<std::string>& codec)
    : width_(width), height_(height) {
  const std::string& path = file.bytes;
  if (path.empty()) throw py::value_error("the path is empty");
  RequireAviName(path);
  if (width <= 0 || height <= 0) throw py::value_error("width and height must be above 0");
  const Rate rate = RateOf(fps);
  DWORD fourcc = FourccCode(codec);
  JoinApartment();
  const int number = ClaimNumber();
  if (number < 0) throw LibraryError("all 32 writers are open");
  py::gil_scoped_release nogil;
  try {
    std::string writable = path;  // AviCreate takes a mutable path
    // The library judges the frame size before the frame's memory is taken.
    RequireSuccess("cannot create " + path, [&] {
      return AviCreateRate(number, writable.data(), width, height, static_cast<int>(rate.numerator),
                           static_cast<int>(rate.denominator));
    });
    {
      LibraryLog log;
      HostSetCompressorChooser(ChooseFourcc, &fourcc);
      const int chosen = AviChooseCompressor(number);
      HostSetCompressorChooser(nullptr, nullptr);
      if (!chosen) throw LibraryError(host_support::WhyNoCompressor(fourcc, width, height), log);
    }
    RequireSuccess("cannot start writing " + path, [number] { return AviInit(number); });
    const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
    picture_.resize(stride * height);
  } catch (...) {
    // The file has no stream yet: closing removes it.
    AviClose(number);
    ReleaseNumber(number);
    throw;
  }
  number_ = number;
}

Writer::~Writer() {
  try {
    Close();
  } catch (const std::exception&) {
    // Nothing to report to at this point.
  }
}

void Writer::Write(const py::array& frame) {
  if (Closed()) throw py::value_error("the writer is closed");
  if (!frame.dtype().is(py::dtype::of<uint8_t>()) || frame.ndim() != 3 || frame.shape(0) != height_ ||
      frame.shape(1) != width_ || frame.shape(2) != 3) {
    throw py::value_error("expected a uint8 array of shape (" + std::to_string(height_) + ", " +
                          std::to_string(width_) + ", 3), got " + std::string(py::str(frame.dtype())) + " " +
                          Shape(frame));
  }
  const auto pixels = frame.unchecked<uint8_t, 3>();
  const size_t row = static_cast<size_t>(width_) * 3;
  const size_t stride = (row + 3) & ~size_t{3};
  JoinApartment();
  // Contiguous rows go in one copy each; others pixel by pixel.
  const bool contiguousRows = frame.strides(2) == 1 && frame.strides(1) == 3;
  py::gil_scoped_release nogil;
  std::lock_guard guard(writing_);
  for (int y = 0; y < height_; ++y) {
    unsigned char* out = &picture_[(height_ - 1 - y) * stride];
    if (contiguousRows) {
      std::memcpy(out, pixels.data(y, 0, 0), row);
      continue;
    }
    for (int x = 0; x < width_; ++x)
      for (int c = 0; c < 3; ++c) out[x * 3 + c] = pixels(y, x, c);
  }
  RequireSuccess("the frame was not stored",
                 [this] { return AviAddFrame(number_, picture_.data(), picture_.size()); });
}

void Writer::Close() {
  if (Closed()) return;
  JoinApartment();
  py::gil_scoped_release nogil;
  std::lock_guard guard(writing_);
  const int number = number_;
  number_ = -1;
  ReleaseNumber(number);
  RequireSuccess("the file was not completed", [number] { return AviClose(number); });
}
