/*
 * Counts CoInitialize calls for each thread on its own, ignoring a CoUninitialize that has no
 * partner.
 */
#include "apartment.h"

namespace {
thread_local unsigned t_initCount = 0;
}

HRESULT CoInitialize(void*) {
  return ++t_initCount == 1 ? S_OK : S_FALSE;
}

void CoUninitialize() {
  if (t_initCount > 0) --t_initCount;
}

bool ComInitializedOnThisThread() {
  return t_initCount > 0;
}
