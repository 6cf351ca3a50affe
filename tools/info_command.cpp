// tobrix info FILE: what FFmpeg finds in a media file, with every packet
// read to count frames and key frames, and for an AVI file which index it
// carries; as text, or with --json as one JSON object.
#include "avi_index_probe.h"
#include "commands.h"
#include "json_text.h"
#include "stream_format.h"

#include <host_support.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char* kHelp =
    "usage: tobrix info [--json] FILE\n"
    "Describes a media file: its container and duration; per stream the codec\n"
    "and its FOURCC, the size, rate, number of frames and key frames, the\n"
    "rotation of its display matrix (in degrees, as ffprobe gives it) and the\n"
    "duration; for an AVI file whether it carries an index or a reader has to\n"
    "rebuild one. --json prints the same facts as one JSON object.\n";

struct PacketCount {
  int64_t packets = 0;
  int64_t keys = 0;
};

// One stream's facts, as both forms print them.
struct StreamFacts {
  int index = 0;
  std::string type;
  std::string codec;
  std::string fourcc;  // empty when the container gives none
  int width = 0, height = 0;
  // 0/1 stands for an unknown rate: both printers test the numerator before they show it.
  AVRational rate{0, 1};
  PacketCount count;
  // Empty for no rotation: the text leaves it out, the JSON writes 0.
  std::optional<double> rotation;
  int sampleRate = 0, channels = 0;
  std::optional<double> seconds;
};

// FFmpeg returns null for a type it has no name for, and a null must not reach the std::string in
// StreamFacts.
const char* MediaTypeName(AVMediaType type) {
  const char* name = av_get_media_type_string(type);
  return name ? name : "unknown";
}

// The rotation of the stream's display matrix, in degrees as ffprobe
// gives it; none when the picture is shown as stored.
std::optional<double> RotationOf(const AVStream* stream) {
  size_t size = 0;
  const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  // The matrix is nine 32-bit integers, 36 bytes: a shorter block would be read past its end by
  // the call below.
  if (!matrix || size < 9 * sizeof(int32_t)) return std::nullopt;
  const double degrees = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
  // FFmpeg answers NaN for a matrix with no usable scale, which JSON could not carry as a number;
  // such a matrix counts as no rotation, like an angle of 0.
  if (!std::isfinite(degrees) || degrees == 0) return std::nullopt;
  return degrees;
}

// Copies what the printers need out of FFmpeg's structures, so the facts stay valid without the
// stream. Sizes and rates are filled only for the type they belong to; the other fields keep their
// defaults.
StreamFacts FactsOf(const AVStream* stream, const PacketCount& count) {
  const AVCodecParameters* codec = stream->codecpar;
  StreamFacts facts;
  facts.index = stream->index;
  facts.type = MediaTypeName(codec->codec_type);
  facts.codec = avcodec_get_name(codec->codec_id);
  if (codec->codec_tag != 0) facts.fourcc = host_support::FourccText(codec->codec_tag);
  facts.count = count;
  if (codec->codec_type == AVMEDIA_TYPE_VIDEO) {
    facts.width = codec->width;
    facts.height = codec->height;
    // The average rate comes first; r_frame_rate, FFmpeg's guess at a base rate, steps in when the
    // average's numerator is 0. The next line then takes only a positive fraction, so the printers
    // do not divide by zero.
    const AVRational rate = stream->avg_frame_rate.num ? stream->avg_frame_rate : stream->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) facts.rate = rate;
    facts.rotation = RotationOf(stream);
  } else if (codec->codec_type == AVMEDIA_TYPE_AUDIO) {
    facts.sampleRate = codec->sample_rate;
    facts.channels = codec->ch_layout.nb_channels;
  }
  // Durations count in the stream's time base: 270000 units of 1/90000 are 3 seconds. Unset and
  // non-positive ones leave seconds empty.
  if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
    facts.seconds = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
  return facts;
}

void PrintText(const StreamFacts& s) {
  std::printf("stream %d: %s %s", s.index, s.type.c_str(), s.codec.c_str());
  if (!s.fourcc.empty()) std::printf(" (%s)", s.fourcc.c_str());
  if (s.type == "video") {
    std::printf(", %dx%d", s.width, s.height);
    if (s.rate.num > 0) std::printf(", %.3f fps", av_q2d(s.rate));
    std::printf(", %lld frames, %lld key frames", static_cast<long long>(s.count.packets),
                static_cast<long long>(s.count.keys));
    if (s.rotation) std::printf(", rotation %g", *s.rotation);
  } else if (s.type == "audio") {
    std::printf(", %d Hz, %d channels", s.sampleRate, s.channels);
  }
  if (s.seconds) std::printf(", %.3f s", *s.seconds);
  std::printf("\n");
}

// Seventeen significant digits bring the same double back when read: 2.5 prints as 2.5, 0.1 as
// 0.10000000000000001.
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

std::string JsonOf(const StreamFacts& s) {
  std::string out = "{\"index\": " + std::to_string(s.index) + ", \"type\": " + JsonQuoted(s.type) +
                    ", \"codec\": " + JsonQuoted(s.codec) +
                    ", \"fourcc\": " + (s.fourcc.empty() ? "null" : JsonQuoted(s.fourcc));
  if (s.type == "video") {
    out += ", \"width\": " + std::to_string(s.width) + ", \"height\": " + std::to_string(s.height);
    // The rate goes out as a quoted fraction, since 30000/1001 has no exact decimal; the text form
    // rounds it to 29.970.
    out += s.rate.num > 0 ? ", \"fps\": " + JsonQuoted(std::to_string(s.rate.num) + "/" + std::to_string(s.rate.den))
                          : std::string(", \"fps\": null");
    out += ", \"frames\": " + std::to_string(s.count.packets) + ", \"key_frames\": " + std::to_string(s.count.keys);
    out += ", \"rotation\": " + (s.rotation ? Number(*s.rotation) : std::string("0"));
  } else if (s.type == "audio") {
    out += ", \"sample_rate\": " + std::to_string(s.sampleRate) + ", \"channels\": " + std::to_string(s.channels);
  }
  out += ", \"duration\": " + (s.seconds ? Number(*s.seconds) : std::string("null"));
  return out + "}";
}

}  // namespace

// Arguments are settled before FFmpeg opens anything; a second bare word is refused like an
// unknown option. The packets are counted before the facts are built, and everything is printed
// while the context is still open, because the container's names are read from it.
int RunInfo(Arguments& arguments) {
  if (arguments.WantsHelp()) return PrintHelp(kHelp);
  bool json = false;
  std::string path;
  while (!arguments.Done()) {
    const std::string word = arguments.Next();
    if (word == "--json")
      json = true;
    else if (word.starts_with("-") || !path.empty())
      return UnknownOption("info", word);
    else
      path = word;
  }
  if (path.empty()) return Fail(kExitUsage, "info needs a FILE (see tobrix info --help)");
  // Tested ahead of FFmpeg so that an unreadable path gets kExitNoFile and a readable file of
  // another sort kExitBadFile.
  if (access(path.c_str(), R_OK) != 0) return Fail(kExitNoFile, "cannot read " + path);

  AVFormatContext* context = nullptr;
  // A failed open frees the context itself, so this return has nothing to close, unlike the one
  // after avformat_find_stream_info.
  if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0)
    return Fail(kExitBadFile, path + " is not a media file FFmpeg can read");
  if (avformat_find_stream_info(context, nullptr) < 0) {
    avformat_close_input(&context);
    return Fail(kExitBadFile, path + ": FFmpeg finds no streams in it");
  }
  std::vector<PacketCount> counts(context->nb_streams);
  AVPacket* packet = av_packet_alloc();
  // Packets are read but not decoded, so the cost is that of reading the whole file. The loop ends
  // at the first negative result, be it the end or an error.
  while (packet && av_read_frame(context, packet) >= 0) {
    if (packet->stream_index >= 0 && static_cast<unsigned>(packet->stream_index) < counts.size()) {
      PacketCount& count = counts[packet->stream_index];
      ++count.packets;
      if (packet->flags & AV_PKT_FLAG_KEY) ++count.keys;
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);

  std::vector<StreamFacts> streams;
  for (unsigned i = 0; i < context->nb_streams; ++i) streams.push_back(FactsOf(context->streams[i], counts[i]));
  // The container's duration counts in AV_TIME_BASE units, millionths of a second: 2500000 gives
  // 2.5. The value in seconds is used only where hasDuration is true.
  const bool hasDuration = context->duration != AV_NOPTS_VALUE && context->duration > 0;
  const double seconds = static_cast<double>(context->duration) / AV_TIME_BASE;
  const char* index = DescribeAviIndex(ProbeAviIndex(path));
  if (json) {
    std::printf("{\"file\": %s, \"container\": %s, \"container_name\": %s, \"duration\": %s, \"streams\": [",
                JsonQuoted(path).c_str(), JsonQuoted(context->iformat->name).c_str(),
                JsonQuoted(context->iformat->long_name ? context->iformat->long_name : "").c_str(),
                hasDuration ? Number(seconds).c_str() : "null");
    for (size_t i = 0; i < streams.size(); ++i) std::printf("%s%s", i ? ", " : "", JsonOf(streams[i]).c_str());
    std::printf("], \"index\": %s}\n", JsonQuoted(index).c_str());
  } else {
    std::printf("file: %s\ncontainer: %s (%s)", path.c_str(), context->iformat->name, context->iformat->long_name);
    if (hasDuration) std::printf(", %.3f s", seconds);
    std::printf(", %u streams\n", context->nb_streams);
    for (const StreamFacts& stream : streams) PrintText(stream);
    std::printf("index: %s\n", index);
  }
  avformat_close_input(&context);
  return kExitOk;
}
