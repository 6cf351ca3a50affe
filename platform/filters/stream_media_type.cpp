/*
 * Translates FFmpeg's streams into DirectShow media types and reads the codec back out of them.
 * StreamMediaType hands a stream to the video or audio builder, which fills a format record and
 * has WithFormat append the codec data. In the other direction, VideoCodecOf reads the subtype and
 * CodecDataOf finds the bytes after the record. Both directions depend on the same subtype scheme
 * and record sizes, so a change to one needs the other. The rest works out frame rates and
 * converts time stamps to and from 100-ns units.
 */
#include "stream_media_type.h"

#include <platform/wave_format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr AVRational kReferenceTimeBase = {1, 10000000};
// Codecs without any FOURCC get a subtype of ours: the codec id in Data1.
constexpr GUID kCodecIdSubtype = {0, 0x4646, 0x6D70, {0x9C, 0x3B, 0x10, 0x2A, 0x11, 0x7E, 0x50, 0x03}};
// Codec data longer than this is not carried (no codec has that much).
constexpr size_t kMaxCodecData = 1 << 20;

// Leaves out Data1, the part that holds the FOURCC or codec id, so it tells which of the two
// subtype schemes a GUID follows.
bool SameTail(const GUID& a, const GUID& b) {
  return a.Data2 == b.Data2 && a.Data3 == b.Data3 && std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

DWORD VideoFourcc(const AVCodecParameters& codec) {
  // A raw picture's tag is its layout (0 an AVI's BGR bitmap, MOV's 'raw '
  // RGB, 'I420' planes): kept as the container gave it.
  if (codec.codec_id == AV_CODEC_ID_RAWVIDEO) return codec.codec_tag;
  const AVCodecTag* const riff[] = {avformat_get_riff_video_tags(), nullptr};
  // The container's tag stays only if the RIFF table maps it to this same codec. Otherwise the
  // codec's RIFF tag is used, then its MOV tag, then 0.
  if (codec.codec_tag && av_codec_get_id(riff, codec.codec_tag) == codec.codec_id) return codec.codec_tag;
  unsigned int tag = 0;
  if (av_codec_get_tag2(riff, codec.codec_id, &tag)) return tag;
  const AVCodecTag* const mov[] = {avformat_get_mov_video_tags(), nullptr};
  if (av_codec_get_tag2(mov, codec.codec_id, &tag)) return tag;
  return 0;
}

// A type with a format block of `record` followed by the stream's codec data.
MediaType WithFormat(const GUID& major, const GUID& subtype, const GUID& formatType, const void* record,
                     size_t recordSize, const AVCodecParameters& codec) {
  const size_t extra = codec.extradata && codec.extradata_size > 0
                           ? std::min<size_t>(static_cast<size_t>(codec.extradata_size), kMaxCodecData)
                           : 0;
  AM_MEDIA_TYPE type = {};
  type.majortype = major;
  type.subtype = subtype;
  type.formattype = formatType;
  type.bTemporalCompression = TRUE;
  type.cbFormat = static_cast<ULONG>(recordSize + extra);
  type.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(type.cbFormat));
  // Running out of memory gives the same empty type as a stream that is neither video nor audio; a
  // caller cannot tell them apart.
  if (!type.pbFormat) return MediaType();
  std::memcpy(type.pbFormat, record, recordSize);
  if (extra) std::memcpy(type.pbFormat + recordSize, codec.extradata, extra);
  MediaType owned(type);
  CoTaskMemFree(type.pbFormat);
  return owned;
}

MediaType VideoType(const AVStream& stream) {
  const AVCodecParameters& codec = *stream.codecpar;
  const DWORD fourcc = VideoFourcc(codec);
  GUID subtype = FourccGuid(fourcc);
  // Raw pictures tagged 0 come this way too: their subtype carries AV_CODEC_ID_RAWVIDEO, while
  // biCompression stays 0, which is BI_RGB.
  if (!fourcc) {
    subtype = kCodecIdSubtype;
    subtype.Data1 = static_cast<DWORD>(codec.codec_id);
  }
  VIDEOINFOHEADER format = {};
  const LONG width = std::max(codec.width, 0), height = std::max(codec.height, 0);
  format.rcSource = {0, 0, width, height};
  format.rcTarget = format.rcSource;
  format.AvgTimePerFrame = AverageFrameTime(stream);
  format.dwBitRate = static_cast<DWORD>(std::clamp<int64_t>(codec.bit_rate, 0, 0xFFFFFFFF));
  BITMAPINFOHEADER& bih = format.bmiHeader;
  bih.biSize = sizeof(BITMAPINFOHEADER);
  bih.biWidth = width;
  bih.biHeight = height;
  bih.biPlanes = 1;
  bih.biBitCount = static_cast<WORD>(codec.bits_per_coded_sample > 0 ? codec.bits_per_coded_sample : 24);
  bih.biCompression = fourcc;
  // Counted at three bytes a pixel whatever biBitCount says, in 64 bits and capped to fit a DWORD:
  // 1920x1080 gives 6220800.
  bih.biSizeImage = static_cast<DWORD>(std::min<int64_t>(int64_t{width} * height * 3, 0xFFFFFFFF));
  return WithFormat(MEDIATYPE_Video, subtype, FORMAT_VideoInfo, &format, sizeof format, codec);
}

MediaType AudioType(const AVStream& stream) {
  const AVCodecParameters& codec = *stream.codecpar;
  const AVCodecTag* const riff[] = {avformat_get_riff_audio_tags(), nullptr};
  unsigned int tag = 0;
  // wFormatTag has 16 bits, so a wider tag is treated like a missing one rather than cut to a
  // different format's number.
  if (!av_codec_get_tag2(riff, codec.codec_id, &tag) || tag > 0xFFFF) tag = 0;
  WAVEFORMATEX format = {};
  format.wFormatTag = static_cast<WORD>(tag);
  format.nChannels = static_cast<WORD>(std::clamp(codec.ch_layout.nb_channels, 0, 0xFFFF));
  format.nSamplesPerSec = static_cast<DWORD>(std::max(codec.sample_rate, 0));
  format.nAvgBytesPerSec = static_cast<DWORD>(std::clamp<int64_t>(codec.bit_rate / 8, 0, 0xFFFFFFFF));
  format.nBlockAlign = static_cast<WORD>(std::clamp(codec.block_align, 0, 0xFFFF));
  format.wBitsPerSample = static_cast<WORD>(std::clamp(codec.bits_per_coded_sample, 0, 0xFFFF));
  format.cbSize = static_cast<WORD>(std::clamp(codec.extradata_size, 0, 0xFFFF));
  MediaType type = WithFormat(MEDIATYPE_Audio, FourccGuid(tag), FORMAT_WaveFormatEx, &format, sizeof format, codec);
  // WithFormat sets the flag for every type it builds, so audio has to clear it afterwards.
  type.get().bTemporalCompression = FALSE;
  return type;
}

}  // namespace

MediaType StreamMediaType(const AVStream& stream) {
  switch (stream.codecpar->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      return VideoType(stream);
    case AVMEDIA_TYPE_AUDIO:
      return AudioType(stream);
    default:
      return MediaType();
  }
}

namespace {

// The average rate, except where the nominal rate is within 2 % of it: a
// constant-rate stream whose container length lost part of a frame (an MP4
// edit list cut by the decoding delay) would drift by a frame over a few
// seconds. A variable rate is far from the nominal one, which libavformat
// sets to the finest step of its time stamps.
AVRational FrameRateOf(const AVStream& stream) {
  const AVRational average = stream.avg_frame_rate, nominal = stream.r_frame_rate;
  const bool hasAverage = average.num > 0 && average.den > 0, hasNominal = nominal.num > 0 && nominal.den > 0;
  // Against a nominal 30, an average of 29.5 is 1.7 % off and gives 30; an average of 29 is 3.3 %
  // off and stays 29.
  if (hasAverage && hasNominal && std::abs(av_q2d(average) / av_q2d(nominal) - 1) < 0.02) return nominal;
  if (hasAverage) return average;
  if (hasNominal) return nominal;
  // The denominator of 1 lets av_q2d return 0 for an unknown rate instead of dividing by zero.
  return {0, 1};
}

}  // namespace

double AverageFrameRate(const AVStream& stream) {
  return av_q2d(FrameRateOf(stream));
}

REFERENCE_TIME AverageFrameTime(const AVStream& stream) {
  const AVRational rate = FrameRateOf(stream);
  // The rate is tested before it is inverted, as 0/1 would become 1/0. At 30000/1001 a frame lasts
  // 333667 units, rounded to nearest.
  return rate.num > 0 ? av_rescale_q(1, av_inv_q(rate), kReferenceTimeBase) : 0;
}

AVCodecID VideoCodecOf(const AM_MEDIA_TYPE& type) {
  if (!(type.majortype == MEDIATYPE_Video)) return AV_CODEC_ID_NONE;
  AVCodecID id = AV_CODEC_ID_NONE;
  if (SameTail(type.subtype, kCodecIdSubtype)) {
    id = static_cast<AVCodecID>(type.subtype.Data1);
    // A type built elsewhere can hold any number in Data1, so an id that libavcodec has no
    // descriptor for is refused.
    if (!avcodec_descriptor_get(id)) return AV_CODEC_ID_NONE;
  } else if (SameTail(type.subtype, FourccGuid(0)) && type.subtype.Data1) {
    // RIFF is asked before MOV, the order in which VideoFourcc chooses a tag. A Data1 of 0 never
    // gets here and leaves the codec unknown.
    const AVCodecTag* const riff[] = {avformat_get_riff_video_tags(), nullptr};
    const AVCodecTag* const mov[] = {avformat_get_mov_video_tags(), nullptr};
    id = av_codec_get_id(riff, type.subtype.Data1);
    if (id == AV_CODEC_ID_NONE) id = av_codec_get_id(mov, type.subtype.Data1);
  }
  return id;
}

std::span<const BYTE> CodecDataOf(const AM_MEDIA_TYPE& type) {
  size_t record = 0;
  if (type.formattype == FORMAT_VideoInfo)
    record = sizeof(VIDEOINFOHEADER);
  else if (type.formattype == FORMAT_WaveFormatEx)
    record = sizeof(WAVEFORMATEX);
  // A block no longer than its record has no codec data. The length follows from cbFormat, so an
  // audio header's cbSize plays no part.
  if (!record || !type.pbFormat || type.cbFormat <= record) return {};
  return {type.pbFormat + record, type.cbFormat - record};
}

// Rounds to the nearest unit: 3003 ticks of 1/90000 s become 333667, and FromReferenceTime turns
// that back into 3003. AV_NOPTS_VALUE gets no special treatment in either direction, so callers
// must sort it out first.
REFERENCE_TIME ToReferenceTime(int64_t value, AVRational timeBase) {
  return av_rescale_q(value, timeBase, kReferenceTimeBase);
}

int64_t FromReferenceTime(REFERENCE_TIME value, AVRational timeBase) {
  return av_rescale_q(value, kReferenceTimeBase, timeBase);
}
