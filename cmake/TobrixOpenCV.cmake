# OpenCV's VideoCapture and VideoWriter: the peer of several benchmarks and
# the writer of test files. Defines the INTERFACE target tobrix_opencv_peer
# when OpenCV's core and videoio are found, and nothing otherwise. Debian's
# videoio package ships no pkg-config file without libopencv-dev, so the
# files are also looked for directly.
pkg_check_modules(OPENCV QUIET IMPORTED_TARGET opencv4)
if(OPENCV_FOUND)
  add_library(tobrix_opencv_peer INTERFACE)
  target_link_libraries(tobrix_opencv_peer INTERFACE PkgConfig::OPENCV)
  return()
endif()
find_path(OPENCV_INCLUDE_DIR opencv2/videoio.hpp PATH_SUFFIXES opencv4)
find_library(OPENCV_CORE_LIBRARY opencv_core)
find_library(OPENCV_VIDEOIO_LIBRARY opencv_videoio)
if(OPENCV_INCLUDE_DIR AND OPENCV_CORE_LIBRARY AND OPENCV_VIDEOIO_LIBRARY)
  add_library(tobrix_opencv_peer INTERFACE)
  target_include_directories(tobrix_opencv_peer SYSTEM INTERFACE ${OPENCV_INCLUDE_DIR})
  target_link_libraries(tobrix_opencv_peer INTERFACE ${OPENCV_VIDEOIO_LIBRARY} ${OPENCV_CORE_LIBRARY})
else()
  message(STATUS "OpenCV videoio not found: what uses it as a peer is not built")
endif()
