// Saving, loading and copying a writer's compressor settings: reserved calls
// that check their arguments and do nothing.
#include "avi/avi_writer.h"

int AviWriter::SaveCodecData(char*) {
  return 0;
}

int AviWriter::LoadCodecData(char*) {
  return 0;
}

int AviWriter::SetCodecData(COMPVARS*) {
  return 0;
}

int AviWriter::GetCodecData(COMPVARS*) {
  return 0;
}

namespace {

// One writer, or with a negative number every writer (nonzero when any
// answered nonzero).
template <class Argument>
int ForWriters(Argument* argument, int writer, int (AviWriter::*operation)(Argument*)) {
  if (!argument || writer >= kAviWriterCount) return 0;
  if (writer >= 0) return (g_aviWriters[writer].*operation)(argument);
  int any = 0;
  for (AviWriter& each : g_aviWriters) any |= (each.*operation)(argument) != 0;
  return any;
}

}  // namespace

TOBRIX_API int AviSaveCodecData(char* data, int writer) {
  if (writer < 0) return 0;
  return ForWriters(data, writer, &AviWriter::SaveCodecData);
}

TOBRIX_API int AviLoadCodecData(char* data, int writer) {
  return ForWriters(data, writer, &AviWriter::LoadCodecData);
}

TOBRIX_API int AviSetCodecData(COMPVARS* settings, int writer) {
  return ForWriters(settings, writer, &AviWriter::SetCodecData);
}

TOBRIX_API int AviGetCodecData(COMPVARS* settings, int writer) {
  if (writer < 0) return 0;
  return ForWriters(settings, writer, &AviWriter::GetCodecData);
}
