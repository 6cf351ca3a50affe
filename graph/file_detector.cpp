#include "graph/file_detector.h"

#include <tobrix/dbg.h>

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
  if (hr = detector->put_CurrentStream(0); FAILED(hr)) {
    dbg("Failed to select first stream in media det (%#x)\n", hr);
    return nullptr;
  }
  return detector;
}
