#include "graph/stream_chain.h"

void StreamChain::Release() {
  delete[] pwszSourceFile;
  pwszSourceFile = nullptr;
  pSrcFilter.reset();
  pVboFilter.reset();
  pNullRenderer.reset();
  pDvDecoder.reset();
}
