/*
 * Reads a video file back for checks and edits AVI files in place. ReadVideo demuxes once for the
 * stream's properties and packet counts, then has the file decoded by path for the frame count.
 * HideAviChunks loads the whole file, renames matching chunks to JUNK in a recursive walk and
 * writes it back at the same length, so offsets stay valid.
 */
#include "media_readback.h"

#include "media_fixtures.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

VideoReadback ReadVideo(const std::string& path) {
  // FFmpeg's notes on full-range JPEG pictures would drown the test's own.
  av_log_set_level(AV_LOG_ERROR);
  VideoReadback readback;
  AVFormatContext* demuxer = nullptr;
  if (avformat_open_input(&demuxer, path.c_str(), nullptr, nullptr) < 0) return readback;
  const int index = avformat_find_stream_info(demuxer, nullptr) < 0
                        ? -1
                        : av_find_best_stream(demuxer, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index >= 0) {
    readback.opened = true;
    readback.container = demuxer->iformat->name;
    const AVCodecParameters* parameters = demuxer->streams[index]->codecpar;
    readback.codec = avcodec_get_name(parameters->codec_id);
    readback.width = parameters->width;
    readback.height = parameters->height;
    const AVStream* stream = demuxer->streams[index];
    readback.rateNumerator = stream->r_frame_rate.num;
    readback.rateDenominator = stream->r_frame_rate.den;
    readback.headerFrames = stream->nb_frames;
    if (stream->duration != AV_NOPTS_VALUE) readback.seconds = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(demuxer, packet) >= 0) {
      // An empty packet, as a drop frame leaves in an AVI, is not counted, so packets can be below
      // headerFrames.
      if (packet->stream_index == index && packet->size > 0) {
        ++readback.packets;
        readback.packetBytes += packet->size;
        if (packet->flags & AV_PKT_FLAG_KEY) ++readback.keyPackets;
      }
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
  }
  avformat_close_input(&demuxer);
  if (readback.opened) readback.decodedFrames = DecodeWithFFmpeg(path).size();
  return readback;
}

namespace {

uint32_t Le32(const char* bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  // The top byte is widened first, since 128 or more shifted by 24 does not fit an int.
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

// Renames the chunks in [begin, end), entering every list but the movie.
int HideIn(std::vector<char>& bytes, size_t begin, size_t end, const char fourcc[4]) {
  int found = 0;
  // A chunk starts with a four-byte id and a four-byte size; a tail shorter than that ends the
  // walk.
  for (size_t at = begin; at + 8 <= end;) {
    const size_t size = Le32(&bytes[at + 4]);
    if (std::equal(fourcc, fourcc + 4, bytes.begin() + at)) {
      std::copy_n("JUNK", 4, bytes.begin() + at);
      ++found;
    } else if (std::equal(bytes.begin() + at, bytes.begin() + at + 4, "LIST") && at + 12 <= end &&
               !std::equal(bytes.begin() + at + 8, bytes.begin() + at + 12, "movi")) {
      // A list's children start after its four-byte type, and min keeps an overlong size inside
      // the parent.
      found += HideIn(bytes, at + 12, std::min(end, at + 8 + size), fourcc);
    }
    // Chunks are padded to even length and the size leaves the pad out: size 5 advances 14 bytes.
    at += 8 + size + (size & 1);
  }
  return found;
}

}  // namespace

int HideAviChunks(const std::string& path, const char fourcc[4]) {
  std::vector<char> bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  if (bytes.size() < 12) return 0;
  // The walk starts after the RIFF id, size and form type; that size leaves out the first eight
  // bytes, hence the added 8.
  const int found = HideIn(bytes, 12, std::min(bytes.size(), size_t{8} + Le32(&bytes[4])), fourcc);
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
  return found;
}
