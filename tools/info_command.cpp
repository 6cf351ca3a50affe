// tobrix info FILE: what FFmpeg finds in a media file, with every packet
// read to count frames and key frames, and for an AVI file which index it
// carries.
#include "avi_index_probe.h"
#include "commands.h"
#include "stream_format.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <unistd.h>

#include <cstdio>
#include <vector>

namespace {

constexpr const char* kHelp =
    "usage: tobrix info FILE\n"
    "Describes a media file: its container and duration; per stream the codec\n"
    "and its FOURCC, the size, rate, number of frames and key frames, and the\n"
    "duration; for an AVI file whether it carries an index or a reader has to\n"
    "rebuild one.\n";

struct PacketCount {
  int64_t packets = 0;
  int64_t keys = 0;
};

const char* MediaTypeName(AVMediaType type) {
  const char* name = av_get_media_type_string(type);
  return name ? name : "unknown";
}

void PrintStream(const AVStream* stream, const PacketCount& count) {
  const AVCodecParameters* codec = stream->codecpar;
  std::printf("stream %d: %s %s", stream->index, MediaTypeName(codec->codec_type), avcodec_get_name(codec->codec_id));
  if (codec->codec_tag != 0) std::printf(" (%s)", FourccText(codec->codec_tag).c_str());
  if (codec->codec_type == AVMEDIA_TYPE_VIDEO) {
    std::printf(", %dx%d", codec->width, codec->height);
    const AVRational rate = stream->avg_frame_rate.num ? stream->avg_frame_rate : stream->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) std::printf(", %.3f fps", av_q2d(rate));
    std::printf(", %lld frames, %lld key frames", static_cast<long long>(count.packets),
                static_cast<long long>(count.keys));
  } else if (codec->codec_type == AVMEDIA_TYPE_AUDIO) {
    std::printf(", %d Hz, %d channels", codec->sample_rate, codec->ch_layout.nb_channels);
  }
  if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
    std::printf(", %.3f s", static_cast<double>(stream->duration) * av_q2d(stream->time_base));
  std::printf("\n");
}

}  // namespace

int RunInfo(Arguments& arguments) {
  if (arguments.WantsHelp()) return PrintHelp(kHelp);
  if (arguments.Done()) return Fail(kExitUsage, "info needs a FILE (see tobrix info --help)");
  const std::string path = arguments.Next();
  if (path.starts_with("-")) return UnknownOption("info", path);
  if (!arguments.Done()) return UnknownOption("info", arguments.Next());
  if (access(path.c_str(), R_OK) != 0) return Fail(kExitNoFile, "cannot read " + path);

  AVFormatContext* context = nullptr;
  if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0)
    return Fail(kExitBadFile, path + " is not a media file FFmpeg can read");
  if (avformat_find_stream_info(context, nullptr) < 0) {
    avformat_close_input(&context);
    return Fail(kExitBadFile, path + ": FFmpeg finds no streams in it");
  }
  std::vector<PacketCount> counts(context->nb_streams);
  AVPacket* packet = av_packet_alloc();
  while (packet && av_read_frame(context, packet) >= 0) {
    if (packet->stream_index >= 0 && static_cast<unsigned>(packet->stream_index) < counts.size()) {
      PacketCount& count = counts[packet->stream_index];
      ++count.packets;
      if (packet->flags & AV_PKT_FLAG_KEY) ++count.keys;
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);

  std::printf("file: %s\ncontainer: %s (%s)", path.c_str(), context->iformat->name, context->iformat->long_name);
  if (context->duration != AV_NOPTS_VALUE && context->duration > 0)
    std::printf(", %.3f s", static_cast<double>(context->duration) / AV_TIME_BASE);
  std::printf(", %u streams\n", context->nb_streams);
  for (unsigned i = 0; i < context->nb_streams; ++i) PrintStream(context->streams[i], counts[i]);
  std::printf("index: %s\n", DescribeAviIndex(ProbeAviIndex(path)));
  avformat_close_input(&context);
  return kExitOk;
}
