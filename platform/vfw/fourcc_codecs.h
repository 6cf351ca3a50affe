// FOURCC codes of AVI video streams and the FFmpeg codecs behind them, from
// libavformat's RIFF tag table.
#pragma once

#include <platform/types.h>

extern "C" {
#include <libavcodec/codec_id.h>
}

// AV_CODEC_ID_NONE when no codec is known for the code. Case is ignored as
// AVI writers in the wild mix it.
AVCodecID CodecIdFromFourcc(FOURCC fcc);

// 0 when the codec has no RIFF code.
FOURCC FourccFromCodecId(AVCodecID id);

// True for codecs whose every frame is a key frame (MJPEG, DV, HuffYUV,
// raw video, ...).
bool FourccIsIntraOnly(FOURCC fcc);

// The code with its letters in upper case, for comparing handler codes.
FOURCC FourccUpperCase(FOURCC fcc);
