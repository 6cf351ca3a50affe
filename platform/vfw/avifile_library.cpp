#include <platform/avifile.h>

#include <atomic>

namespace {
std::atomic<int> g_initCount{0};
}

void AVIFileInit() {
  ++g_initCount;
}

void AVIFileExit() {
  int count = g_initCount.load();
  while (count > 0 && !g_initCount.compare_exchange_weak(count, count - 1)) {
  }
}

ULONG AVIFileRelease(PAVIFILE file) {
  return file ? file->Release() : 0;
}

ULONG AVIStreamRelease(PAVISTREAM stream) {
  return stream ? stream->Release() : 0;
}

HRESULT AVIStreamGetFrameClose(PGETFRAME getFrame) {
  if (!getFrame) return E_POINTER;
  getFrame->Release();
  return S_OK;
}
