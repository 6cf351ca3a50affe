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

py::list Devices() {
  JoinApartment();
  py::list names;
  char name[256];
  for (int index = 0; GetSourceFilterName(index, name, sizeof name); ++index) names.append(name);
  return names;
}

std::unique_ptr<Stream> OpenStream(std::optional<int> device, std::optional<FilePath> file,
                                   std::optional<FilePath> avi) {
  const int given = device.has_value() + file.has_value() + avi.has_value();
  if (given != 1) throw py::value_error("give exactly one of device=, file= and avi=");
  if (device) return std::make_unique<Stream>(Stream::Kind::kDevice, *device, "");
  if (file) return std::make_unique<Stream>(Stream::Kind::kFile, -1, file->bytes);
  return std::make_unique<Stream>(Stream::Kind::kAvi, -1, avi->bytes);
}

}  // namespace

PYBIND11_MODULE(tobrix, m) {
  m.doc() =
      "Frames from video input devices, media files and AVI files as NumPy arrays, and AVI recording.\n\n"
      "The library plays its streams together: opening a stream stops the open ones, sets up the new one\n"
      "and plays them all again, file streams from their first frame; seek() and rate move and pace every\n"
      "stream. Frames are copied once, out of the library's frame record into\n"
      "their own array, so an image stays valid after the next read.";
  py::register_exception<LibraryError>(m, "Error", PyExc_RuntimeError);

  m.def("devices", &Devices, "The names of the video input devices, in device-number order.");

  py::class_<Frame>(m, "Frame", "A frame: image, number and time.")
      .def_readonly("image", &Frame::image, "uint8 array (height, width, 3), top row first, BGR.")
      .def_readonly("number", &Frame::number,
                    "The library's frame number: a device counts from 1, a media file gives the frame's\n"
                    "position, an AVI file its position plus 1.")
      .def_readonly("time", &Frame::time, "The frame's sample time in seconds (0 for an AVI file).")
      .def("__repr__", [](const Frame& frame) {
        return "<tobrix.Frame " + std::to_string(frame.number) + " at " + std::to_string(frame.time) + " s>";
      });

  py::class_<Stream>(m, "Stream",
                     "A stream of frames: Stream(device=N), Stream(file=PATH) for any media file through the\n"
                     "filter graph, or Stream(avi=PATH) for an AVI file read at the caller's pace.")
      .def(py::init(&OpenStream), py::kw_only(), py::arg("device") = py::none(), py::arg("file") = py::none(),
           py::arg("avi") = py::none())
      .def("read", &Stream::Read, py::arg("wait") = true,
           "The next frame, or None: at the end of a file, or without wait when no new frame is there.\n"
           "A wait gives way to Ctrl-C.")
      .def("seek", &Stream::Seek, py::arg("frame"), "Moves every open stream to the frame at this position.")
      .def_property("rate", &Stream::Rate, &Stream::SetRate, "The playback rate of the graph's streams.")
      .def_property("format", &Stream::Format, &Stream::SetFormat,
                    "The width, height, fps and fourcc of the frames handed out (\"\": uncompressed RGB,\n"
                    "whatever the source sends). A device stream takes a new width and height, and fps where given.")
      .def_property_readonly("index", &Stream::Index, "The library's stream index, -1 once closed.")
      .def_property_readonly("closed", &Stream::Closed)
      .def("close", &Stream::Close)
      .def("__iter__", [](Stream& stream) -> Stream& { return stream; })
      .def("__next__",
           [](Stream& stream) {
             py::object frame = stream.Read(true);
             if (frame.is_none()) throw py::stop_iteration();
             return frame;
           })
      .def("__enter__", [](Stream& stream) -> Stream& { return stream; })
      .def("__exit__", [](Stream& stream, const py::args&) { stream.Close(); });

  py::class_<Writer>(m, "Writer",
                     "An AVI file written frame by frame: Writer(path, width, height, fps, codec=\"MJPG\");\n"
                     "codec=None writes uncompressed frames.")
      .def(py::init<const FilePath&, int, int, int, const std::optional<std::string>&>(), py::arg("path"),
           py::arg("width"), py::arg("height"), py::arg("fps"), py::arg("codec") = "MJPG")
      .def("write", &Writer::Write, py::arg("frame"),
           "Stores a uint8 array of shape (height, width, 3), top row first, BGR.")
      .def("close", &Writer::Close)
      .def_property_readonly("closed", &Writer::Closed)
      .def("__enter__", [](Writer& writer) -> Writer& { return writer; })
      .def("__exit__", [](Writer& writer, const py::args&) { writer.Close(); });

  py::module_::import("atexit").attr("register")(py::cpp_function([] {
    py::gil_scoped_release nogil;
    LibrarySession::Get().Shutdown();
  }));
}
