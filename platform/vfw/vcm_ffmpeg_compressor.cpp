#include "vcm_ffmpeg_compressor.h"

#include "vcm_ffmpeg_encoder.h"
#include "vcm_fourcc.h"
#include "vcm_jpeg_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr DWORD kTemporal = VIDCF_TEMPORAL | VIDCF_FASTTEMPORALC;

// Motion JPEG goes through our own JPEG compressor (codecs/), which reads
// the DIB's rows as they are and compresses several times faster than
// FFmpeg's encoder with its colour conversion, into fewer bytes at the same
// PSNR; every frame is a baseline JPEG with its Huffman tables, a key frame
// that every player reads.
//
// H.264 needs an encoder that Debian's FFmpeg may lack (libx264); an entry
// whose encoder is missing is left out. x264 runs without look-ahead and
// scene cuts, so that each frame comes out of its own call and key frames
// fall where they are asked for; it logs nothing of its own, as it would
// report every open and close on the host's terminal. Odd sizes are
// refused before x264 sees them, as its failed open leaks.
const EncoderKind kEncoders[] = {
    {mmioFOURCC('M', 'J', 'P', 'G'), EncoderLibrary::kLibjpegTurbo, "libjpeg-turbo", AV_PIX_FMT_NONE,
     QualityControl::kJpegQuality, VIDCF_QUALITY, u"MJPG", u"Motion JPEG", "", false},
    {mmioFOURCC('F', 'F', 'V', '1'), EncoderLibrary::kFfmpeg, "ffv1", AV_PIX_FMT_BGR0, QualityControl::kNone, kTemporal, u"FFV1",
     u"FFV1 lossless", "", false},
    {mmioFOURCC('H', 'F', 'Y', 'U'), EncoderLibrary::kFfmpeg, "huffyuv", AV_PIX_FMT_RGB24, QualityControl::kNone, 0, u"HuffYUV",
     u"HuffYUV lossless", "", false},
    {mmioFOURCC('F', 'M', 'P', '4'), EncoderLibrary::kFfmpeg, "mpeg4", AV_PIX_FMT_YUV420P, QualityControl::kQuantizer,
     VIDCF_QUALITY | kTemporal, u"MPEG-4", u"MPEG-4 Part 2", "sc_threshold=1000000000", false},
    {mmioFOURCC('H', '2', '6', '4'), EncoderLibrary::kFfmpeg, "libx264", AV_PIX_FMT_YUV420P, QualityControl::kRateFactor,
     VIDCF_QUALITY | kTemporal, u"H.264", u"H.264 (x264)",
     "tune=zerolatency forced-idr=1 x264-params=scenecut=0:log=-1", true},
};

constexpr LONG kDefaultQuality = 7500;
constexpr LONG kDefaultKeyRate = 15;
constexpr AVRational kDefaultFrameRate = {25, 1};

// The frame sizes every built-in takes; the limit keeps GET_SIZE's buffer
// within what a process can allocate.
constexpr LONG kMaxDimension = 8192;

bool Available(const EncoderKind& kind) {
  return kind.library != EncoderLibrary::kFfmpeg || avcodec_find_encoder_by_name(kind.encoder);
}

const EncoderKind* FindKind(FOURCC fccHandler) {
  for (const EncoderKind& kind : kEncoders)
    if (SameFourcc(kind.fccHandler, fccHandler) && Available(kind)) return &kind;
  return nullptr;
}

// Null when the encoder refuses the size or the settings. A probe only
// tells the output format and cannot encode.
std::unique_ptr<VcmEncoder> OpenEncoder(const EncoderKind& kind, int width, int height,
                                        const EncoderSettings& settings, bool probe) {
  if (kind.library == EncoderLibrary::kLibjpegTurbo) return JpegEncoder::Open(width, height, probe);
  return FfmpegEncoder::Open(kind, width, height, settings, probe);
}

ICINFO InfoOf(const EncoderKind& kind) {
  ICINFO info{};
  info.dwSize = sizeof(ICINFO);
  info.fccType = ICTYPE_VIDEO;
  info.fccHandler = kind.fccHandler;
  info.dwFlags = kind.flags;
  info.dwVersion = avcodec_version();
  info.dwVersionICM = ICVERSION;
  std::u16string_view name(kind.name), description(kind.description);
  name.copy(info.szName, std::size(info.szName) - 1);
  description.copy(info.szDescription, std::size(info.szDescription) - 1);
  std::u16string driver = kind.library == EncoderLibrary::kFfmpeg ? u"libavcodec " : u"";
  for (const char* c = kind.encoder; *c; ++c) driver += static_cast<char16_t>(*c);
  driver.copy(info.szDriver, std::size(info.szDriver) - 1);
  return info;
}

// The one input the built-ins take: 24-bit BI_RGB, either row order.
bool IsSupportedInput(const BITMAPINFOHEADER* in) {
  return in && in->biSize >= sizeof(BITMAPINFOHEADER) && in->biCompression == BI_RGB && in->biBitCount == 24 &&
         in->biPlanes == 1 && in->biWidth > 0 && in->biWidth <= kMaxDimension && in->biHeight != 0 &&
         in->biHeight >= -kMaxDimension && in->biHeight <= kMaxDimension;
}

int HeightOf(const BITMAPINFOHEADER& in) {
  return in.biHeight < 0 ? -in.biHeight : in.biHeight;
}

class FfmpegCompressor {
 public:
  explicit FfmpegCompressor(const EncoderKind& kind) : kind_(kind) {}

  LRESULT Message(UINT msg, LPARAM p1, LPARAM p2) {
    auto in = reinterpret_cast<const BITMAPINFO*>(p1);
    auto out = reinterpret_cast<BITMAPINFO*>(p2);
    switch (msg) {
      case ICM_GETINFO:
        return GetInfo(reinterpret_cast<ICINFO*>(p1), static_cast<DWORD>(p2));
      case ICM_GETDEFAULTQUALITY:
        return ReturnValue(p1, kind_.quality == QualityControl::kNone ? ICQUALITY_HIGH : kDefaultQuality);
      case ICM_GETDEFAULTKEYFRAMERATE:
        return ReturnValue(p1, kind_.flags & VIDCF_TEMPORAL ? kDefaultKeyRate : 0);
      case ICM_COMPRESS_QUERY:
        return Query(in, out);
      case ICM_COMPRESS_GET_FORMAT:
        return GetFormat(in, out);
      case ICM_COMPRESS_GET_SIZE:
        if (Query(in, nullptr) != ICERR_OK) return ICERR_BADFORMAT;
        return static_cast<LRESULT>(MaxCompressedFrameBytes(in->bmiHeader.biWidth, HeightOf(in->bmiHeader)));
      case ICM_COMPRESS_FRAMES_INFO:
        return FramesInfo(reinterpret_cast<const ICCOMPRESSFRAMES*>(p1));
      case ICM_COMPRESS_BEGIN:
        return Begin(in, out);
      case ICM_COMPRESS:
        return Compress(reinterpret_cast<const ICCOMPRESS*>(p1), static_cast<size_t>(p2));
      case ICM_COMPRESS_END:
        encoder_.reset();
        return ICERR_OK;
      default:
        return ICERR_UNSUPPORTED;
    }
  }

 private:
  // The facts of the output format for one frame size, found by opening
  // the encoder once.
  struct OutputFormat {
    bool accepted = false;
    std::vector<BYTE> extradata;
    WORD bitCount = 24;
  };

  static LRESULT ReturnValue(LPARAM p, DWORD value) {
    if (!p) return ICERR_BADPARAM;
    *reinterpret_cast<DWORD*>(p) = value;
    return ICERR_OK;
  }

  LRESULT GetInfo(ICINFO* info, DWORD size) {
    if (!info) return 0;
    ICINFO mine = InfoOf(kind_);
    size_t bytes = std::min<size_t>(size, sizeof(ICINFO));
    std::memcpy(info, &mine, bytes);
    return static_cast<LRESULT>(bytes);
  }

  const OutputFormat& Probe(const BITMAPINFOHEADER& in) {
    int height = HeightOf(in);
    if (!probed_ || probedWidth_ != in.biWidth || probedHeight_ != height) {
      OutputFormat format;
      auto encoder = OpenEncoder(kind_, in.biWidth, height, Settings(), true);
      if (encoder) {
        format.accepted = true;
        format.extradata.assign(encoder->Extradata(), encoder->Extradata() + encoder->ExtradataSize());
        format.bitCount = encoder->BitCount();
      }
      probed_ = std::move(format);
      probedWidth_ = in.biWidth;
      probedHeight_ = height;
    }
    return *probed_;
  }

  LRESULT Query(const BITMAPINFO* in, const BITMAPINFO* out) {
    if (!in || !IsSupportedInput(&in->bmiHeader) || !Probe(in->bmiHeader).accepted) return ICERR_BADFORMAT;
    if (out) {
      const BITMAPINFOHEADER& o = out->bmiHeader;
      if (!SameFourcc(o.biCompression, kind_.fccHandler) || o.biWidth != in->bmiHeader.biWidth ||
          o.biHeight != HeightOf(in->bmiHeader))
        return ICERR_BADFORMAT;
    }
    return ICERR_OK;
  }

  LRESULT GetFormat(const BITMAPINFO* in, BITMAPINFO* out) {
    if (Query(in, nullptr) != ICERR_OK) return ICERR_BADFORMAT;
    const OutputFormat& format = Probe(in->bmiHeader);
    DWORD size = static_cast<DWORD>(sizeof(BITMAPINFOHEADER) + format.extradata.size());
    if (!out) return static_cast<LRESULT>(size);
    BITMAPINFOHEADER& o = out->bmiHeader;
    o = BITMAPINFOHEADER{};
    o.biSize = size;
    o.biWidth = in->bmiHeader.biWidth;
    o.biHeight = HeightOf(in->bmiHeader);
    o.biPlanes = 1;
    o.biBitCount = format.bitCount;
    o.biCompression = kind_.fccHandler;
    o.biSizeImage = static_cast<DWORD>(static_cast<size_t>(o.biWidth) * o.biHeight * format.bitCount / 8);
    if (!format.extradata.empty())
      std::memcpy(reinterpret_cast<BYTE*>(out) + sizeof(BITMAPINFOHEADER), format.extradata.data(),
                  format.extradata.size());
    return ICERR_OK;
  }

  LRESULT FramesInfo(const ICCOMPRESSFRAMES* info) {
    if (!info) return ICERR_BADPARAM;
    if (info->lQuality >= 0 && info->lQuality <= ICQUALITY_HIGH) quality_ = info->lQuality;
    if (info->lKeyRate >= 0) keyRate_ = info->lKeyRate;
    if (info->dwRate > 0 && info->dwScale > 0)
      frameRate_ = AVRational{static_cast<int>(std::min<DWORD>(info->dwRate, INT32_MAX)),
                              static_cast<int>(std::min<DWORD>(info->dwScale, INT32_MAX))};
    return ICERR_OK;
  }

  EncoderSettings Settings() const { return EncoderSettings{quality_, keyRate_, frameRate_}; }

  LRESULT Begin(const BITMAPINFO* in, const BITMAPINFO* out) {
    LRESULT query = Query(in, out);
    if (query != ICERR_OK) return query;
    encoder_.reset();
    encoder_ = OpenEncoder(kind_, in->bmiHeader.biWidth, HeightOf(in->bmiHeader), Settings(), false);
    if (!encoder_) return ICERR_MEMORY;
    input_ = in->bmiHeader;
    return ICERR_OK;
  }

  LRESULT Compress(const ICCOMPRESS* c, size_t size) {
    if (!c || size < sizeof(ICCOMPRESS) || !c->lpInput || !c->lpOutput || !c->lpbiOutput) return ICERR_BADPARAM;
    if (!encoder_) return ICERR_ERROR;
    if (c->lpbiInput && (c->lpbiInput->biWidth != input_.biWidth || c->lpbiInput->biHeight != input_.biHeight ||
                         c->lpbiInput->biBitCount != input_.biBitCount))
      return ICERR_BADFORMAT;
    LONG quality = c->dwQuality <= static_cast<DWORD>(ICQUALITY_HIGH) ? static_cast<LONG>(c->dwQuality) : quality_;
    DWORD bytes = 0;
    bool key = false;
    LRESULT result = encoder_->Encode(static_cast<const BYTE*>(c->lpInput), input_.biHeight > 0,
                                      c->dwFlags & ICCOMPRESS_KEYFRAME, quality, c->lpOutput,
                                      MaxCompressedFrameBytes(input_.biWidth, HeightOf(input_)), &bytes, &key);
    if (result != ICERR_OK) return result;
    c->lpbiOutput->biSizeImage = bytes;
    if (c->lpdwFlags) *c->lpdwFlags = key ? AVIIF_KEYFRAME : 0;
    return ICERR_OK;
  }

  const EncoderKind& kind_;
  LONG quality_ = kDefaultQuality;
  LONG keyRate_ = kDefaultKeyRate;
  AVRational frameRate_ = kDefaultFrameRate;
  std::optional<OutputFormat> probed_;
  LONG probedWidth_ = 0;
  int probedHeight_ = 0;
  std::unique_ptr<VcmEncoder> encoder_;
  BITMAPINFOHEADER input_{};
};

}  // namespace

std::vector<ICINFO> FfmpegCompressorInfos() {
  std::vector<ICINFO> infos;
  for (const EncoderKind& kind : kEncoders)
    if (Available(kind)) infos.push_back(InfoOf(kind));
  return infos;
}

// A driver function answers in result codes: running out of memory is one
// of them, never an exception through the caller's C interface.
LRESULT FfmpegCompressorProc(DWORD_PTR driverId, HDRVR /*hdrvr*/, UINT msg, LPARAM lParam1, LPARAM lParam2) try {
  auto* compressor = reinterpret_cast<FfmpegCompressor*>(driverId);
  switch (msg) {
    case DRV_LOAD:
    case DRV_ENABLE:
    case DRV_DISABLE:
    case DRV_FREE:
      return 1;
    case DRV_OPEN: {
      auto* open = reinterpret_cast<ICOPEN*>(lParam2);
      if (!open || !SameFourcc(open->fccType, ICTYPE_VIDEO)) return 0;
      const EncoderKind* kind = FindKind(open->fccHandler);
      bool compressing =
          open->dwFlags == ICMODE_COMPRESS || open->dwFlags == ICMODE_FASTCOMPRESS || open->dwFlags == ICMODE_QUERY;
      if (!kind || !compressing) {
        open->dwError = ICERR_UNSUPPORTED;
        return 0;
      }
      return reinterpret_cast<LRESULT>(new FfmpegCompressor(*kind));
    }
    case DRV_CLOSE:
      delete compressor;
      return 1;
    default:
      return compressor ? compressor->Message(msg, lParam1, lParam2) : ICERR_BADHANDLE;
  }
} catch (const std::bad_alloc&) {
  return msg == DRV_OPEN ? 0 : ICERR_MEMORY;
}
