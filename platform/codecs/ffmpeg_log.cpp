// FFmpeg's own log lines (a demuxer's probing notes, a decoder's complaints
// about a damaged picture, a protocol's notes on the URL it opens) belong in the debug output with the platform's
// other notes, not on the host's stderr: its default callback writes there.
// The callback is put in place as the platform is loaded, before any of its
// FFmpeg contexts exists.
#include <platform/network_url.h>
#include <tobrix/dbg.h>

extern "C" {
#include <libavutil/log.h>
}

#include <string>

namespace {

void ToDebugOutput(void* context, int level, const char* format, va_list args) {
  if (level > av_log_get_level()) return;
  // FFmpeg may send a line in several pieces; each thread gathers its own
  // until the line ends, so that dbg gets whole lines.
  thread_local std::string line;
  thread_local int printPrefix = 1;
  char piece[1024];
  av_log_format_line2(context, level, format, args, piece, sizeof piece, &printPrefix);
  line += piece;
  if (line.empty() || line.back() != '\n') return;
  // A protocol may name the URL it opens, with its user and password.
  dbg("%s", RedactUrlCredentials(line).c_str());
  line.clear();
}

[[maybe_unused]] const bool routed = [] {
  av_log_set_callback(ToDebugOutput);
  return true;
}();

}  // namespace
