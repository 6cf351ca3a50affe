// The tobrix command-line host: starts the library, shows what it logs and
// closes it again.
#include <tobrix.h>
#include <tobrix/dbg.h>

#include <cstdio>
#include <cstdlib>

namespace {

void PrintToStdout(const char* text, size_t length, void*) {
  std::fwrite(text, 1, length, stdout);
  std::fflush(stdout);
}

}  // namespace

int main() {
  dbg_set_sink(PrintToStdout, nullptr);
  if (!InitTOBRIX(nullptr, nullptr)) {
    std::fprintf(stderr, "tobrix: the library did not start\n");
    CloseTOBRIX();
    return EXIT_FAILURE;
  }
  const unsigned version = GetTOBRIXVersion();
  std::printf("library version %u (%u.%u)\n", version, version >> 16, version & 0xFFFF);
  CloseTOBRIX();
  return EXIT_SUCCESS;
}
