// The filters of one stream inside the graph.
#pragma once

#include <platform/com_ptr.h>
#include <platform/dshow.h>

struct StreamChain {
  ComPtr<IBaseFilter> pSrcFilter;
  ComPtr<IBaseFilter> pVboFilter;
  ComPtr<IBaseFilter> pNullRenderer;
  ComPtr<IBaseFilter> pDvDecoder;
  WCHAR* pwszSourceFile = nullptr;  // heap copy, new[]
  int iSource = -1;

  // Frees the path copy and releases the filters; iSource keeps its value.
  void Release();
};
