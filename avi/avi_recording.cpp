// The exported recording calls: each names its writer by number and runs the
// writer's step of the calling order.
#include "avi/avi_writer.h"
#include "core/library_state.h"

#include <tobrix/dbg.h>

namespace {

// The picture size of the stream with the writer's number, as the stream
// reports its format.
bool ReadStreamFrameSize(int iSource, int* width, int* height) {
  VIDEOINFOHEADER format = {};
  // Width and height are written only on success. The height keeps its sign, so a top-down stream
  // format passes its negative height on to Open, which accepts it.
  if (!GetStreamFormat(iSource, &format)) return false;
  *width = format.bmiHeader.biWidth;
  *height = format.bmiHeader.biHeight;
  return true;
}

}  // namespace

TOBRIX_API int AviCreate(int writer, char* path, int framesPerSecond) {
  if (!IsWriterNumber(writer) || !path) return 0;
  dbg("creating avi writer: %d -- ", writer);
  int width = 0, height = 0;
  // This comes before Open, which releases the writer's current file first, so a failed format
  // query leaves a recording in progress untouched.
  if (!ReadStreamFrameSize(writer, &width, &height)) {
    dbg("Failed: unable to get stream format\n");
    return 0;
  }
  return g_aviWriters[writer].Open(path, width, height, framesPerSecond, 1);
}

TOBRIX_API int AviCreate(int writer, char* path, int width, int height, int framesPerSecond) {
  return AviCreateRate(writer, path, width, height, framesPerSecond, 1);
}

TOBRIX_API int AviCreateRate(int writer, char* path, int width, int height, int rateNumerator, int rateDenominator) {
  if (!IsWriterNumber(writer) || !path) return 0;
  dbg("creating avi writer: %d -- ", writer);
  // Open reduces the fraction before storing it: 50/2 is kept as 25/1, while 30000/1001 stays as
  // it is.
  return g_aviWriters[writer].Open(path, width, height, rateNumerator, rateDenominator);
}

TOBRIX_API int AviInit(int writer) {
  if (writer < 0) {
    int any = 0;
    // The |= does not short-circuit, so later writers are still set up after one succeeds. Writers
    // with no open file, or with a stream already, answer 0.
    for (AviWriter& each : g_aviWriters) any |= each.InitStream();
    return any;
  }
  if (writer >= kAviWriterCount) return 0;
  return g_aviWriters[writer].InitStream();
}

TOBRIX_API int AviAddFrame(int writer, unsigned char* pixels) {
  if (!IsWriterNumber(writer)) return 0;
  // kUnknownSize is the largest size_t, so AddFrame's length check cannot refuse the buffer. The
  // caller must supply a full padded image, 640 x 480 needing 1920 * 480 = 921600 bytes.
  return g_aviWriters[writer].AddFrame(pixels, AviWriter::kUnknownSize);
}

TOBRIX_API int AviAddFrame(int writer, unsigned char* pixels, size_t bufferSize) {
  if (!IsWriterNumber(writer)) return 0;
  return g_aviWriters[writer].AddFrame(pixels, bufferSize);
}

TOBRIX_API int AviAddDropFrames(int writer, int count) {
  if (!IsWriterNumber(writer)) return 0;
  // A count of 0 succeeds and writes nothing. If a write fails midway, the empty samples already
  // written stay and keep their positions.
  return g_aviWriters[writer].AddDropFrames(count);
}

TOBRIX_API int AviClose(int writer) {
  if (writer < 0) {
    // Closing also deletes the file of a writer whose AviInit never succeeded.
    for (AviWriter& each : g_aviWriters) each.Close();
    return 1;
  }
  if (writer >= kAviWriterCount) return 0;
  return g_aviWriters[writer].Close();
}
