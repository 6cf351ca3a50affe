/*
 * Task memory is the C heap; zero bytes are asked for as one, so null means failure.
 */
#include <platform/com.h>

#include <cstdlib>

void* CoTaskMemAlloc(SIZE_T size) {
  return std::malloc(size ? size : 1);
}

void CoTaskMemFree(void* p) {
  std::free(p);
}
