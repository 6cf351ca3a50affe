// Choosing a writer's compressor: the compressor dialog (the host's chooser
// here) fills the writer's COMPVARS; an unusable choice is refused with a
// message box and the dialog shown again.
#include "avi/avi_writer.h"
#include "core/library_state.h"

#include <tobrix/dbg.h>

namespace {

char kChooserTitle[] = "Please choose a codec";

}  // namespace

int AviWriter::ChooseCompressor() {
  for (;;) {
    if (compVars.hic) {
      ICCompressorFree(&compVars);
      sequenceRunning = false;
    }
    compVars = {};
    compVars.cbSize = sizeof(COMPVARS);
    if (inputFormat.bmiHeader.biSize == 0) {
      dbg("Error: input bmp header is invalid\n");
      return 0;
    }
    if (!ICCompressorChoose(g_hWndOwner, ICMF_CHOOSE_KEYFRAME | ICMF_CHOOSE_DATARATE, &inputFormat, nullptr,
                            &compVars, kChooserTitle))
      return 0;

    ICINFO info = {};
    ICGetInfo(compVars.hic, &info, sizeof(info));
    dbg("AVI Compressor: [%S] - [%S]\n", info.szName, info.szDescription);
    LogSettings();
    dbg(" size: %d\n", static_cast<int>(OutputFormatSize()));
    if (compVars.fccHandler == FOURCC_DIB) {
      compVars = {};
      return 1;
    }
    if (OutputFormatSize() >= 1) return 1;
    MessageBoxA(g_hWndOwner, "Invalid codec", "Warning", MB_OK | MB_ICONERROR);
    if (compVars.hic) ICCompressorFree(&compVars);
    compVars = {};
  }
}

TOBRIX_API int AviChooseCompressor(int writer) {
  if (writer >= kAviWriterCount) return 0;
  if (writer >= 0) return g_aviWriters[writer].ChooseCompressor();
  if (!g_aviWriters[0].ChooseCompressor()) return 0;
  // Writer 0's choice handed on through the codec-data operations, which
  // carry nothing yet: the other writers keep their own settings.
  COMPVARS choice = {};
  g_aviWriters[0].GetCodecData(&choice);
  for (int i = 1; i < kAviWriterCount; ++i) g_aviWriters[i].SetCodecData(&choice);
  return 1;
}
