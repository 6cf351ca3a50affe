// The filters of one stream inside the graph.
#pragma once

#include <platform/dshow.h>

struct StreamChain {
  IBaseFilter* pSrcFilter = nullptr;
  IBaseFilter* pVboFilter = nullptr;
  IBaseFilter* pNullRenderer = nullptr;
  IBaseFilter* pDvDecoder = nullptr;
  WCHAR* pwszSourceFile = nullptr;  // heap copy, new[]
  int iSource = -1;

  // Frees the path copy and releases the filters; iSource keeps its value.
  void Release();
};
