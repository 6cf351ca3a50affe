#include "container_probe.h"

#include <platform/file_source.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstring>
#include <string_view>

namespace {

// The byte after the first start code `code` (00 00 01 code), or -1.
int AfterStartCode(const BYTE* head, size_t length, BYTE code) {
  for (size_t i = 0; i + 4 < length; ++i)
    if (head[i] == 0 && head[i + 1] == 0 && head[i + 2] == 1 && head[i + 3] == code) return head[i + 4];
  return -1;
}

// An MPEG-1 pack header begins 0010xxxx, an MPEG-2 one 01xxxxxx.
bool IsMpeg1System(const BYTE* head, size_t length) {
  const int marker = AfterStartCode(head, length, 0xBA);
  return marker >= 0 && (marker & 0xF0) == 0x20;
}

// MPEG-2 video carries a sequence extension (start code B5); MPEG-1 none.
bool IsMpeg1Video(const BYTE* head, size_t length) {
  return AfterStartCode(head, length, 0xB3) >= 0 && AfterStartCode(head, length, 0xB5) < 0;
}

}  // namespace

const AVInputFormat* ProbeContainer(const std::string& path) {
  AVIOContext* io = nullptr;
  if (avio_open(&io, path.c_str(), AVIO_FLAG_READ) < 0) return nullptr;
  const AVInputFormat* format = nullptr;
  // By content alone: some demuxers take any bytes by the file name's
  // extension (text art for ".bin").
  if (av_probe_input_buffer2(io, &format, "", nullptr, 0, 0) < 0) format = nullptr;
  avio_closep(&io);
  return format;
}

GUID ByteStreamSubtype(const std::string& path, const BYTE* head, size_t length) {
  if (length >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "CDXA", 4) == 0)
    return MEDIASUBTYPE_MPEG1VideoCD;
  const AVInputFormat* format = ProbeContainer(path);
  if (!format) return GUID_NULL;
  const std::string_view name = format->name;
  if (name == "avi") return MEDIASUBTYPE_Avi;
  if (name == "asf") return MEDIASUBTYPE_Asf;
  if (name == "mpeg" && IsMpeg1System(head, length)) return MEDIASUBTYPE_MPEG1System;
  if (name == "mpegvideo" && IsMpeg1Video(head, length)) return MEDIASUBTYPE_MPEG1Video;
  return GUID_NULL;
}
