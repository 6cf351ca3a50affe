#include "compressor_choice.h"

#include <platform/host.h>
#include <platform/vcm.h>
#include <tobrix.h>

#include <cctype>

namespace {

// The chooser is asked again when the writer finds the choice unusable:
// the second time it cancels, so the same choice is not made forever.
struct ChooserState {
  const CompressorWish* wish;
  int calls = 0;
};

int ChooseWish(HWND, const char*, UINT, const BITMAPINFOHEADER*, const CompressorEntry* entries, int count,
               CompressorChoice* choice, void* context) {
  auto* state = static_cast<ChooserState*>(context);
  if (++state->calls > 1) return 0;
  const CompressorWish* wish = state->wish;
  for (int i = 0; i < count; ++i) {
    if (entries[i].fccHandler != wish->fourcc) continue;
    choice->fccHandler = entries[i].fccHandler;
    // The command line bounds both well inside LONG.
    choice->lQ = static_cast<LONG>(wish->quality);
    choice->lKey = static_cast<LONG>(wish->key);
    choice->lDataRate = 0;
    return 1;
  }
  return 0;
}

}  // namespace

bool CodecFourcc(const std::string& name, unsigned long* fourcc) {
  std::string upper;
  for (const char c : name) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const char* known : {"MJPG", "FFV1", "HFYU", "FMP4", "H264"}) {
    if (upper != known) continue;
    *fourcc = mmioFOURCC(known[0], known[1], known[2], known[3]);
    return true;
  }
  if (upper != "DIB") return false;
  *fourcc = FOURCC_DIB;
  return true;
}

bool ChooseCompressor(int writer, const CompressorWish& wish) {
  if (wish.fourcc == FOURCC_DIB) return true;
  ChooserState state{&wish};
  HostSetCompressorChooser(ChooseWish, &state);
  const bool chosen = AviChooseCompressor(writer) == 1;
  HostSetCompressorChooser(nullptr, nullptr);
  return chosen;
}
