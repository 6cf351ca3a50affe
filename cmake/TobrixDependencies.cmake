# Every library the tree builds against, found once here with the oldest
# version it is known to work with; the rest of the tree links the imported
# targets defined here and names no path of its own:
#   PkgConfig::FFMPEG     FFmpeg's libavformat, libavcodec, libavutil, libswscale
#   PkgConfig::TURBOJPEG  libjpeg-turbo's TurboJPEG API (Motion JPEG)
#   PkgConfig::HTTPLIB    cpp-httplib, the tool's web server (tobrix serve)
#   V4L2::V4L2            the kernel's V4L2 headers (capture devices)
#   Threads::Threads
#   tobrix_opencv_peer    OpenCV's videoio, when found (tests and benchmarks)
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# FFmpeg 5.1: the decoders' channel layouts (AVCodecParameters::ch_layout).
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat>=59.27 libavcodec>=59.37 libavutil>=57.28
                  libswscale>=6.7)
# The tj*2 calls and tjBufSize.
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg>=2.0)
# Server::set_pre_routing_handler and bind_to_any_port with listen_after_bind.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib>=0.11)

# Linux 3.9's headers: device capabilities and monotonic buffer timestamps.
set(tobrix_v4l2_minimum 3.9)
find_path(V4L2_INCLUDE_DIR linux/videodev2.h)
if(NOT V4L2_INCLUDE_DIR OR NOT EXISTS ${V4L2_INCLUDE_DIR}/linux/version.h)
  message(FATAL_ERROR "The kernel's V4L2 headers (linux/videodev2.h, from linux-libc-dev) are missing")
endif()
file(STRINGS ${V4L2_INCLUDE_DIR}/linux/version.h linux_version_code REGEX "^#define LINUX_VERSION_CODE ")
string(REGEX REPLACE ".* ([0-9]+)$" "\\1" linux_version_code "${linux_version_code}")
math(EXPR linux_major "${linux_version_code} >> 16")
math(EXPR linux_minor "(${linux_version_code} >> 8) & 255")
set(V4L2_VERSION ${linux_major}.${linux_minor})
if(V4L2_VERSION VERSION_LESS tobrix_v4l2_minimum)
  message(FATAL_ERROR "The kernel headers are of Linux ${V4L2_VERSION}; V4L2 capture needs ${tobrix_v4l2_minimum}")
endif()
message(STATUS "V4L2 headers of Linux ${V4L2_VERSION} in ${V4L2_INCLUDE_DIR}")
add_library(V4L2::V4L2 INTERFACE IMPORTED)
target_include_directories(V4L2::V4L2 SYSTEM INTERFACE ${V4L2_INCLUDE_DIR})

include(TobrixOpenCV)
