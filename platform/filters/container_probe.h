// What container a file holds, as libavformat's probe tells it.
#pragma once

#include <platform/dshow.h>

#include <string>

struct AVInputFormat;

// The demuxer for the file, null when libavformat knows none.
const AVInputFormat* ProbeContainer(const std::string& path);
// The MEDIATYPE_Stream subtype when the file is one that the byte-stream
// source serves (AVI, ASF, MPEG-1 system or video, Video CD), else GUID_NULL.
// `head` holds the file's first bytes.
GUID ByteStreamSubtype(const std::string& path, const BYTE* head, size_t length);
