// Media types of FFmpeg's elementary streams, and the codec behind a type.
#pragma once

#include <platform/dshow_base.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <span>

// Video: MEDIATYPE_Video, the FOURCC's subtype, FORMAT_VideoInfo with the
// stream's size, rate and FOURCC and the codec data after the header. Audio:
// MEDIATYPE_Audio with FORMAT_WaveFormatEx and the codec data after it. An
// empty type (GUID_NULL major type) for any other stream.
MediaType StreamMediaType(const AVStream& stream);

// Time of one frame at the stream's average rate (its nominal rate when the
// container tells none, or when the two are close); 0 when neither is known.
REFERENCE_TIME AverageFrameTime(const AVStream& stream);
// Frames per second at that rate, 0 when unknown.
double AverageFrameRate(const AVStream& stream);

// The video codec of a type made by StreamMediaType (or any type with a
// FOURCC FFmpeg knows), AV_CODEC_ID_RAWVIDEO for uncompressed pictures;
// AV_CODEC_ID_NONE for others.
AVCodecID VideoCodecOf(const AM_MEDIA_TYPE& type);
// The codec data that follows the format record.
std::span<const BYTE> CodecDataOf(const AM_MEDIA_TYPE& type);

// 100-ns units from a stream's time base, and back.
REFERENCE_TIME ToReferenceTime(int64_t value, AVRational timeBase);
int64_t FromReferenceTime(REFERENCE_TIME value, AVRational timeBase);
