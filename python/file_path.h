// Paths as Python gives them (str, bytes or os.PathLike), as the bytes that
// the file system takes: os.fsencode's, so that a name that is no UTF-8
// opens too. A path with a NUL in it, which the file system would cut
// there, is refused with Python's own ValueError.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

struct FilePath {
  std::string bytes;
};

namespace pybind11::detail {

template <>
struct type_caster<FilePath> {
  PYBIND11_TYPE_CASTER(FilePath, const_name("os.PathLike"));

  bool load(handle source, bool) {
    PyObject* encoded = nullptr;
    if (!PyUnicode_FSConverter(source.ptr(), &encoded)) throw error_already_set();
    const auto bytes = reinterpret_steal<object>(encoded);
    value.bytes.assign(PyBytes_AS_STRING(encoded), static_cast<size_t>(PyBytes_GET_SIZE(encoded)));
    return true;
  }
};

}  // namespace pybind11::detail
