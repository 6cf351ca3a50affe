// The tobrix Python module: device listing, streams and AVI writers over the
// library's exported calls.
#include "file_path.h"
#include "library_log.h"
#include "library_session.h"
#include "stream.h"
#include "writer.h"

#include <tobrix.h>

#include <pybind11/stl.h>

#include <optional>
#include <string>

namespace py = pybind11;

namespace {

// Asks for names from number 0 up until the library returns zero, so a name's place in the list is
// the number that device= takes. With no device the list is empty. Each name is copied into a
// Python string, which lets the one buffer serve every turn.
py::list Devices() {
  JoinApartment();
  py::list names;
  char name[256];
  for (int index = 0; GetSourceFilterName(index, name, sizeof name); ++index) names.append(name);
  return names;
}

// Stands behind Stream(...) in Python. The unique_ptr becomes the Python object's holder, as a
// Stream can be neither copied nor moved; when a check or the constructor throws, no object comes
// into being. It runs with the GIL held, and the constructor releases it around the library's
// work.
std::unique_ptr<Stream> OpenStream(std::optional<int> device, std::optional<FilePath> file,
                                   std::optional<FilePath> avi, std::optional<std::string> url, bool realtime,
                                   std::optional<int> videoStream) {
  // Counts the arguments that are present, whatever their values: device=0 counts as one, and
  // file= together with url= makes two and is refused.
  const int given = device.has_value() + file.has_value() + avi.has_value() + url.has_value();
  if (given != 1) throw py::value_error("give exactly one of device=, file=, avi= and url=");
  // A negative number from the caller is refused because -1 is what tells Stream that none was
  // chosen.
  if (videoStream && *videoStream < 0) throw py::value_error("video_stream is a stream number from 0");
  const int chosen = videoStream.value_or(-1);
  // The choice goes along for every kind; Stream itself refuses one from 0 up unless the kind is
  // kFile. The kinds below pass -1 as the device, since their index comes from FreeIndex.
  if (device) return std::make_unique<Stream>(Stream::Kind::kDevice, *device, "", realtime, chosen);
  if (file) return std::make_unique<Stream>(Stream::Kind::kFile, -1, file->bytes, realtime, chosen);
  if (url) return std::make_unique<Stream>(Stream::Kind::kUrl, -1, *url, realtime, chosen);
  // Exactly one argument was given, so avi is the one left and can be read without a test.
  return std::make_unique<Stream>(Stream::Kind::kAvi, -1, avi->bytes, realtime, chosen);
}

}  // namespace

// Importing only registers types and functions: the library itself starts when the first stream is
// opened.
PYBIND11_MODULE(tobrix, m) {
  m.doc() =
      "Frames from video input devices, media files and AVI files as NumPy arrays, and AVI recording.\n\n"
      "Streams are independent: opening, seeking or closing one leaves every other where its user is.\n"
      "A file stream delivers its frames as fast as they are read, or at their own pace with\n"
      "realtime=True. Frames are numbered from 0 and copied once, out of the library's frame record\n"
      "into their own array, so an image stays valid after the next read.";
  m.attr("__version__") = TOBRIX_VERSION;
  // The order of these two matters twice. DeviceLost takes the Error attribute as its base, so
  // that must exist first; and pybind11 tries the translator registered last first, so a
  // DeviceLost is matched before the more general LibraryError could claim it. In Python, catching
  // RuntimeError gets both.
  py::register_exception<LibraryError>(m, "Error", PyExc_RuntimeError);
  py::register_exception<DeviceLost>(m, "DeviceLost", m.attr("Error"));

  m.def("devices", &Devices, "The names of the video input devices, in device-number order.");

  // There is no constructor for Python: frames come from Stream.read alone. Read-only holds for
  // the attributes, not for the pixels, which the user may change in the array.
  py::class_<Frame>(m, "Frame", "A frame: image, number and time.")
      .def_readonly("image", &Frame::image, "uint8 array (height, width, 3), top row first, BGR.")
      .def_readonly("number", &Frame::number,
                    "The frame's number from 0: its position in a file, its count from a device's first frame.")
      .def_readonly("time", &Frame::time, "The frame's sample time in seconds (0 for an AVI file).")
      .def("__repr__", [](const Frame& frame) {
        // std::to_string writes six decimals: frame 30 at 1.001 shows as "<tobrix.Frame 30 at
        // 1.001000 s>".
        return "<tobrix.Frame " + std::to_string(frame.number) + " at " + std::to_string(frame.time) + " s>";
      });

  // The methods are bound without a guard that releases the GIL, because they build Python objects
  // and raise Python errors; Stream releases it itself around its waits and library calls. The
  // __iter__ and __enter__ entries hand back the same Python object, not a second stream.
  py::class_<Stream>(m, "Stream",
                     "A stream of frames: Stream(device=N), Stream(file=PATH) for any media file through the\n"
                     "filter graph, Stream(avi=PATH) for an AVI file read frame by frame, or Stream(url=URL)\n"
                     "for a network stream (rtsp://, http://, https://, udp://, srt://), live as a device is:\n"
                     "it connects again by itself when its connection breaks, and a read meanwhile raises\n"
                     "DeviceLost; realtime=True\n"
                     "paces a file's frames to their times; video_stream=K plays stream K of a media file\n"
                     "(as `tobrix info` numbers its streams) in place of its first video stream.")
      .def(py::init(&OpenStream), py::kw_only(), py::arg("device") = py::none(), py::arg("file") = py::none(),
           py::arg("avi") = py::none(), py::arg("url") = py::none(), py::arg("realtime") = false, py::arg("video_stream") = py::none())
      .def("read", &Stream::Read, py::arg("wait") = true,
           "The next frame, or None: at the end of a file, or without wait when no new frame is there.\n"
           "A wait gives way to Ctrl-C. Raises DeviceLost once a device stream's device has gone, and\n"
           "Error once a stream has stopped on an error, when no frame is left.")
      .def_property_readonly("state", &Stream::State,
                             "\"stopped\", \"playing\", \"ended\", \"device lost\" or \"failed\".")
      .def("seek", &Stream::Seek, py::arg("frame"),
           "Makes the frame at this position (from 0) of the file the next one read; other streams stay.")
      .def_property("rate", &Stream::Rate, &Stream::SetRate,
                    "The pace of a realtime stream: 2.0 plays its frames twice as fast as their times.")
      .def_property_readonly("realtime", &Stream::Realtime, "Whether reads are paced to the frames' times.")
      .def_property_readonly("fps", &Stream::Fps, "The frame rate as a fractions.Fraction, None when unknown.")
      .def_property_readonly("frame_count", &Stream::FrameCount, "The frames of a file; None for a device.")
      .def_property_readonly("position", &Stream::Position,
                             "The number of the frame the next read gives (a device: frames so far).")
      .def("__len__", &Stream::Length, "The frames of a file (a device stream has no length).")
      .def_property("format", &Stream::Format, &Stream::SetFormat,
                    "The width, height, fps and fourcc of the frames handed out (\"\": uncompressed RGB,\n"
                    "whatever the source sends). A device stream takes a new width and height, and fps where given.")
      .def_property_readonly("index", &Stream::Index, "The library's stream index, -1 once closed.")
      .def_property_readonly("closed", &Stream::Closed)
      .def("close", &Stream::Close)
      .def("__iter__", [](Stream& stream) -> Stream& { return stream; })
      .def("__next__",
           [](Stream& stream) {
             // Iterating waits for each frame. DeviceLost and Error pass through to the loop's
             // user, and a stream already closed raises ValueError instead of ending the loop
             // quietly.
             py::object frame = stream.Read(true);
             // Read tells the end by None, which a for loop would take for one more item;
             // StopIteration ends it.
             if (frame.is_none()) throw py::stop_iteration();
             return frame;
           })
      .def("__enter__", [](Stream& stream) -> Stream& { return stream; })
      .def("__exit__", [](Stream& stream, const py::args&) { stream.Close(); });

  // fps is handed over as the Python object, so its type reaches the constructor unconverted, and
  // codec=None arrives as an empty optional. Here as for Stream, __exit__ closes on an exception
  // too and returns None, so the exception goes on to the caller.
  py::class_<Writer>(m, "Writer",
                     "An AVI file written frame by frame: Writer(path, width, height, fps, codec=\"MJPG\");\n"
                     "fps is an int, a fractions.Fraction (Fraction(30000, 1001)) or a float (29.97 is\n"
                     "taken as 30000/1001); codec=None writes uncompressed frames.")
      .def(py::init<const FilePath&, int, int, const py::object&, const std::optional<std::string>&>(), py::arg("path"),
           py::arg("width"), py::arg("height"), py::arg("fps"), py::arg("codec") = "MJPG")
      .def("write", &Writer::Write, py::arg("frame"),
           "Stores a uint8 array of shape (height, width, 3), top row first, BGR.")
      .def("close", &Writer::Close)
      .def_property_readonly("closed", &Writer::Closed)
      .def("__enter__", [](Writer& writer) -> Writer& { return writer; })
      .def("__exit__", [](Writer& writer, const py::args&) { writer.Close(); });

  // Exit handlers run while the interpreter still works, before modules are torn down. A Stream
  // destroyed later finds the session shut down, and its Close leaves the library alone.
  py::module_::import("atexit").attr("register")(py::cpp_function([] {
    // Shutdown can wait for the session's lock and for the streams to stop; with the GIL held, no
    // other Python thread could run meanwhile.
    py::gil_scoped_release nogil;
    // When no stream was ever opened, Get makes the session here and Shutdown returns at once.
    LibrarySession::Get().Shutdown();
  }));
}
