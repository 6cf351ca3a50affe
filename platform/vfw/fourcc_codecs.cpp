/*
 * Looks codes up in libavformat's RIFF video tags, first as given and then in upper case; the
 * intra-only test takes the codec found there and reads its descriptor.
 */
#include "fourcc_codecs.h"

extern "C" {
#include <libavcodec/codec_desc.h>
#include <libavformat/avformat.h>
}

#include <cctype>

namespace {

// The null entry marks the end of the list for FFmpeg's lookups.
const AVCodecTag* const kVideoTags[] = {avformat_get_riff_video_tags(), nullptr};

FOURCC UpperCase(FOURCC fcc) {
  FOURCC out = 0;
  // Byte by byte from the lowest, so "mjpg" becomes "MJPG".
  for (int i = 0; i < 4; ++i)
    out |= static_cast<FOURCC>(std::toupper(static_cast<int>((fcc >> (8 * i)) & 0xFF))) << (8 * i);
  return out;
}

}  // namespace

AVCodecID CodecIdFromFourcc(FOURCC fcc) {
  AVCodecID id = av_codec_get_id(kVideoTags, fcc);
  if (id == AV_CODEC_ID_NONE) id = av_codec_get_id(kVideoTags, UpperCase(fcc));
  return id;
}

FOURCC FourccFromCodecId(AVCodecID id) {
  unsigned int tag = 0;
  return av_codec_get_tag2(kVideoTags, id, &tag) ? tag : 0;
}

bool FourccIsIntraOnly(FOURCC fcc) {
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(CodecIdFromFourcc(fcc));
  return descriptor && (descriptor->props & AV_CODEC_PROP_INTRA_ONLY);
}

FOURCC FourccUpperCase(FOURCC fcc) {
  return UpperCase(fcc);
}
