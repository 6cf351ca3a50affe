// The picture format of a device or media-file stream, read and set as a
// VIDEOINFOHEADER.
#include "graph/video_graph.h"
#include "graph/file_detector.h"
#include "graph/source_output.h"
#include "graphutil/pin_utils.h"

#include <platform/device_decoders.h>
#include <platform/stream_config.h>
#include <tobrix/dbg.h>

#include <cstdlib>
#include <memory>
#include <optional>

namespace {

// A DV decoder shows its picture at one of four sizes, each for the
// camera's system: NTSC frames have 480 rows, PAL frames 576.
struct DvResolution {
  int code;
  SIZE ntsc;
  SIZE pal;
};

constexpr DvResolution kDvResolutions[] = {
    {DVRESOLUTION_FULL, {720, 480}, {720, 576}},
    {DVRESOLUTION_HALF, {360, 240}, {360, 288}},
    {DVRESOLUTION_QUARTER, {180, 120}, {180, 144}},
    {DVRESOLUTION_DC, {88, 60}, {88, 72}},
};

// Only the width chooses, measured against 120, 240 and 480.
int DvResolutionForWidth(LONG width) {
  if (width < 120) return DVRESOLUTION_DC;
  if (width < 240) return DVRESOLUTION_QUARTER;
  if (width < 480) return DVRESOLUTION_HALF;
  return DVRESOLUTION_FULL;
}

struct DeleteType {
  void operator()(AM_MEDIA_TYPE* type) const { DeleteMediaType(type); }
};
using OwnedType = std::unique_ptr<AM_MEDIA_TYPE, DeleteType>;

struct RefusedFormat {
  const GUID* formattype;
  const char* line;
};

constexpr RefusedFormat kRefusedFormats[] = {
    {&FORMAT_VideoInfo2, "Error: library only supports vih, not \"video info 2\"\n"},
    {&FORMAT_None, "Error: library only supports vih, not \"no format\"\n"},
    {&FORMAT_MPEGVideo, "Error: library only supports vih, not \"mpeg video\"\n"},
    {&FORMAT_MPEG2Video, "Error: library only supports vih, not \"mpeg2 video\"\n"},
    {&FORMAT_WaveFormatEx, "Error: library only supports vih, not \"wave format\"\n"},
};

// A video info block shorter than its header (a malformed type) is refused
// rather than read past its end.
bool HoldsVideoInfo(const AM_MEDIA_TYPE& type) {
  return type.formattype == FORMAT_VideoInfo && type.pbFormat && type.cbFormat >= sizeof(VIDEOINFOHEADER);
}

// Bytes of a row of `width` pixels of `bitCount` bits, padded to 32 bits.
DWORD RowBytes(LONG width, WORD bitCount) {
  return (static_cast<DWORD>(bitCount) * static_cast<DWORD>(width) + 31) / 32 * 4;
}

// Whatever the source sends (YUV, Motion JPEG, DV, a codec's stream), the
// frames that GetImage hands out are 24-bit RGB bitmaps, bottom-up, rows
// padded to four bytes, at the source's size and rate: that is the format
// a host must be told, to read and to record them.
void DescribeDeliveredFrames(LONG width, LONG height, REFERENCE_TIME timePerFrame, VIDEOINFOHEADER* format) {
  *format = VIDEOINFOHEADER{};
  height = std::abs(height);
  format->rcSource = {0, 0, width, height};
  format->rcTarget = format->rcSource;
  format->AvgTimePerFrame = timePerFrame;
  BITMAPINFOHEADER& header = format->bmiHeader;
  header.biSize = sizeof(BITMAPINFOHEADER);
  header.biWidth = width;
  header.biHeight = height;
  header.biPlanes = 1;
  header.biBitCount = 24;
  header.biCompression = BI_RGB;
  header.biSizeImage = RowBytes(width, 24) * static_cast<DWORD>(height);
}

// The frames of a source of this type, in *format. Another known format
// type is refused with its line; an unknown one fails without a line.
int ReadVideoInfo(const AM_MEDIA_TYPE& type, VIDEOINFOHEADER* format) {
  if (HoldsVideoInfo(type)) {
    const auto& source = *reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
    DescribeDeliveredFrames(source.bmiHeader.biWidth, source.bmiHeader.biHeight, source.AvgTimePerFrame, format);
    return 1;
  }
  for (const RefusedFormat& refused : kRefusedFormats) {
    if (type.formattype == *refused.formattype) {
      dbg(refused.line);
      return 0;
    }
  }
  return 0;
}

// The media type of the file's first video stream, as the media detector
// sees it.
OwnedType DetectFileType(const WCHAR* path) {
  ComPtr<IMediaDet> detector = OpenFileDetector(path, "Failed to attach media det to source filter (%#x)\n");
  if (!detector) return nullptr;
  AM_MEDIA_TYPE prepared = {};
  prepared.majortype = MEDIATYPE_Video;
  prepared.subtype = MEDIASUBTYPE_RGB24;
  prepared.formattype = FORMAT_VideoInfo;
  OwnedType type(CreateMediaType(&prepared));
  if (!type) {
    dbg("Failed to create media type structure\n");
    return nullptr;
  }
  if (HRESULT hr = detector->get_StreamMediaType(type.get()); FAILED(hr)) {
    dbg("Failed to retrieve media format data from media det (%#x)\n", hr);
    return nullptr;
  }
  return type;
}

OwnedType CurrentFormat(IAMStreamConfig* config) {
  AM_MEDIA_TYPE* type = nullptr;
  HRESULT hr = config->GetFormat(&type);
  if (FAILED(hr) || !type) {
    dbg("Failed to get stream format (%#x)\n", hr);
    return nullptr;
  }
  return OwnedType(type);
}

ComPtr<IIPDVDec> DvDisplay(IBaseFilter* decoder) {
  ComPtr<IIPDVDec> display;
  HRESULT hr = decoder->QueryInterface(IID_IIPDVDec, display.put_void());
  if (FAILED(hr)) {
    dbg("Failed to get IPDVDec interface from dv decoder (%#x)\n", hr);
    return nullptr;
  }
  return display;
}

// The format of the DV frames that reach the decoder: their rows tell the
// camera's system, and they come at its rate. None when not connected.
std::optional<VIDEOINFOHEADER> DvInputFormat(IBaseFilter* decoder) {
  ComPtr<IPin> input;
  if (FAILED(GetFilterPin(decoder, PINDIR_INPUT, input.put())) || !input) return std::nullopt;
  AM_MEDIA_TYPE type = {};
  std::optional<VIDEOINFOHEADER> frames;
  if (SUCCEEDED(input->ConnectionMediaType(&type)) && HoldsVideoInfo(type))
    frames = *reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
  FreeMediaType(type);
  return frames;
}

}  // namespace

int VideoGraph::GetStreamFormat(int iSource, VIDEOINFOHEADER* format) {
  if (iSource < 0 || iSource > 31 || !format || !chains[iSource].pSrcFilter) return 0;
  const StreamChain& chain = chains[iSource];
  *format = VIDEOINFOHEADER{};
  if (chain.pDvDecoder) {
    ComPtr<IIPDVDec> display = DvDisplay(chain.pDvDecoder.get());
    if (!display) return 0;
    int code = 0;
    if (HRESULT hr = display->get_IPDisplay(&code); FAILED(hr)) {
      dbg("Failed to get display resolution (%#x)\n", hr);
      return 0;
    }
    const std::optional<VIDEOINFOHEADER> frames = DvInputFormat(chain.pDvDecoder.get());
    const bool pal = frames && std::abs(frames->bmiHeader.biHeight) > 480;
    for (const DvResolution& resolution : kDvResolutions) {
      if (resolution.code == code) {
        const SIZE size = pal ? resolution.pal : resolution.ntsc;
        DescribeDeliveredFrames(size.cx, size.cy, frames ? frames->AvgTimePerFrame : 0, format);
        return 1;
      }
    }
    dbg("Warning: unrecognized dv resolution (%d)\n", code);
    return 1;
  }
  ComPtr<IPin> pin = SourceVideoOutput(chain.pSrcFilter.get());
  if (!pin) return 0;
  OwnedType type;
  ComPtr<IAMStreamConfig> config;
  HRESULT hr = pin->QueryInterface(IID_IAMStreamConfig, config.put_void());
  if (SUCCEEDED(hr)) {
    type = CurrentFormat(config.get());
  } else if (pGraph && chain.pwszSourceFile) {
    type = DetectFileType(chain.pwszSourceFile);
  } else {
    dbg("Failed to query pin for stream config interface in GetStreamFormat (%#x) (stream: %d)\n", hr, iSource);
    return 0;
  }
  return type ? ReadVideoInfo(*type, format) : 0;
}

int VideoGraph::SetStreamFormat(int iSource, const VIDEOINFOHEADER* format) {
  if (iSource < 0 || iSource > 31 || !format || !chains[iSource].pSrcFilter) return 0;
  const StreamChain& chain = chains[iSource];
  if (chain.pDvDecoder) {
    ComPtr<IIPDVDec> display = DvDisplay(chain.pDvDecoder.get());
    if (!display) return 0;
    if (HRESULT hr = display->put_IPDisplay(DvResolutionForWidth(format->bmiHeader.biWidth)); FAILED(hr)) {
      dbg("Failed to set display resolution (%#x)\n", hr);
      return 0;
    }
    return 1;
  }
  ComPtr<IPin> pin = SourceVideoOutput(chain.pSrcFilter.get());
  if (!pin) return 0;
  ComPtr<IAMStreamConfig> config;
  if (HRESULT hr = pin->QueryInterface(IID_IAMStreamConfig, config.put_void()); FAILED(hr)) {
    dbg("Failed to get stream config interface (%#x)\n", hr);
    return 0;
  }
  OwnedType type = CurrentFormat(config.get());
  if (!type) return 0;
  if (!HoldsVideoInfo(*type)) {
    dbg("Error: library only supports \"VideoInfo\" format\n");
    return 0;
  }
  // The host names a size and a rate, often in the format it was told,
  // which describes the RGB frames handed out and not what the pin sends:
  // the pin keeps its own coding and row order, its image size follows the
  // new size, and the rest of the type and of the format block stays as the
  // pin gave it.
  auto* pinFormat = reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat);
  BITMAPINFOHEADER& header = pinFormat->bmiHeader;
  const LONG rows = std::abs(format->bmiHeader.biHeight);
  header.biWidth = format->bmiHeader.biWidth;
  header.biHeight = header.biHeight < 0 ? -rows : rows;
  header.biSizeImage = RowBytes(header.biWidth, header.biBitCount) * static_cast<DWORD>(rows);
  pinFormat->AvgTimePerFrame = format->AvgTimePerFrame;
  pinFormat->rcSource = pinFormat->rcTarget = RECT{};  // the whole picture
  if (HRESULT hr = config->SetFormat(type.get()); FAILED(hr)) {
    dbg("Failed to set stream format (%#x)\n", hr);
    return 0;
  }
  return 1;
}
