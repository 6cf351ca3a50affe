#include "graph/stream_chain.h"

void StreamChain::Release() {
  delete[] pwszSourceFile;
  pwszSourceFile = nullptr;
  SafeRelease(pSrcFilter);
  SafeRelease(pVboFilter);
  SafeRelease(pNullRenderer);
  SafeRelease(pDvDecoder);
}
