/*
 * Creates a media detector through COM, which the calling thread must have initialised, attaches
 * the file and then selects a stream. Each step needs the one before it, and a failure returns
 * null, the local pointer letting the detector go.
 */
#include "graph/file_detector.h"

#include <tobrix/dbg.h>

namespace {

// The first stream of the file that is video, 0 when none is: an audio
// stream may come first in the container.
LONG FirstVideoStream(IMediaDet* detector) {
  LONG streams = 0;
  if (FAILED(detector->get_OutputStreams(&streams))) return 0;
  for (LONG stream = 0; stream < streams; ++stream) {
    GUID type = GUID_NULL;
    // The type is that of the current stream, so selecting comes first. The probing moves the
    // selection, which is why the caller selects the returned index again.
    if (SUCCEEDED(detector->put_CurrentStream(stream)) && SUCCEEDED(detector->get_StreamType(&type)) &&
        type == MEDIATYPE_Video)
      return stream;
  }
  return 0;
}

}  // namespace

ComPtr<IMediaDet> OpenFileDetector(const WCHAR* path, const char* attachFailure) {
  ComPtr<IMediaDet> detector;
  HRESULT hr = CoCreateInstance(CLSID_MediaDet, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER, IID_IMediaDet,
                                detector.put_void());
  if (FAILED(hr)) {
    dbg("Failed to create media detector (%#x)\n", hr);
    return nullptr;
  }
  const BSTR name = SysAllocString(path);
  hr = detector->put_Filename(name);
  SysFreeString(name);
  if (FAILED(hr)) {
    dbg(attachFailure, hr);
    return nullptr;
  }
  if (hr = detector->put_CurrentStream(FirstVideoStream(detector.get())); FAILED(hr)) {
    dbg("Failed to select first stream in media det (%#x)\n", hr);
    return nullptr;
  }
  return detector;
}
