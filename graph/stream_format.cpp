// The picture format of a device or media-file stream, read and set as a
// VIDEOINFOHEADER.
#include "core/avi_stream_format.h"
#include "core/library_state.h"
#include "graph/video_graph.h"
#include "graph/file_detector.h"
#include "graph/source_output.h"

#include <platform/device_decoders.h>
#include <platform/stream_config.h>
#include <tobrix/dbg.h>

#include <cstring>
#include <memory>

namespace {


struct DvResolution {
  int code;
  LONG width;
  LONG height;
};

constexpr DvResolution kDvResolutions[] = {
    {DVRESOLUTION_FULL, 720, 480},
    {DVRESOLUTION_HALF, 360, 240},
    {DVRESOLUTION_QUARTER, 180, 120},
    {DVRESOLUTION_DC, 88, 60},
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

// Copies the type's video info into *format. Another known format type is
// refused with its line; an unknown one fails without a line.
int ReadVideoInfo(const AM_MEDIA_TYPE& type, VIDEOINFOHEADER* format) {
  if (HoldsVideoInfo(type)) {
    std::memcpy(format, type.pbFormat, sizeof(VIDEOINFOHEADER));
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

// The media type of the file's first stream, as the media detector sees it.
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
    for (const DvResolution& resolution : kDvResolutions) {
      if (resolution.code == code) {
        format->bmiHeader.biWidth = resolution.width;
        format->bmiHeader.biHeight = resolution.height;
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
  // Only the header is replaced; the type's other fields and the rest of
  // the format block stay as the pin gave them.
  std::memcpy(type->pbFormat, format, sizeof(VIDEOINFOHEADER));
  if (HRESULT hr = config->SetFormat(type.get()); FAILED(hr)) {
    dbg("Failed to set stream format (%#x)\n", hr);
    return 0;
  }
  return 1;
}

TOBRIX_API int GetStreamFormat(int iSource, VIDEOINFOHEADER* format) {
  if (!format || !IsStreamIndex(iSource)) return 0;
  if (std::optional<int> result = GetAviInputFormat(iSource, format)) return *result;
  return g_pGraph ? g_pGraph->GetStreamFormat(iSource, format) : 0;
}

TOBRIX_API int SetStreamFormat(int iSource, VIDEOINFOHEADER* format) {
  return g_pGraph ? g_pGraph->SetStreamFormat(iSource, format) : 0;
}
