// libFuzzer target over the exported AVI-file road: InitVideo2 on the input,
// PlayVideo, GetStreamFormat, GetImage over every position (bounded), moves
// with AviSetPosition to the start, the middle, the end and past it, and
// the stop. Every frame is checked against its format: the record's
// pFormat and GetStreamFormat tell the same 24-bit picture, and all of its
// biSizeImage bytes are read, so the sanitizers see a read past the
// picture the reader returned.
#include <tobrix.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "road_fuzzing.h"

namespace {

constexpr int64_t kMaxFramesRead = 64;

// The frame is the picture its format and the stream's format tell.
void CheckFrame(const FrameData* frame, const VIDEOINFOHEADER& stream) {
  Check(frame->pImage && frame->pFormat);
  const BITMAPINFOHEADER& told = frame->pFormat->bmiHeader;
  const BITMAPINFOHEADER& expected = stream.bmiHeader;
  Check(told.biWidth == expected.biWidth && told.biHeight == expected.biHeight);
  Check(told.biBitCount == 24 && told.biWidth > 0 && told.biHeight > 0);
  const uint64_t stride = (static_cast<uint64_t>(told.biWidth) * 3 + 3) / 4 * 4;
  Check(told.biSizeImage == stride * static_cast<uint64_t>(told.biHeight));
  Check(told.biSizeImage == expected.biSizeImage);
  ReadEveryByte(frame->pImage, told.biSizeImage);
}

void ReadFrames(const VIDEOINFOHEADER& format, int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    const FrameData* frame = GetImage(0, 0);
    if (!frame) return;
    CheckFrame(frame, format);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartLibraryOnce();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = WriteInput("input.avi", data, size);
  if (path.empty() || !InitVideo2(0, path.c_str(), 7)) return 0;
  VIDEOINFOHEADER before = {};
  const int known = GetStreamFormat(0, &before);
  if (PlayVideo()) {
    VIDEOINFOHEADER format = {};
    Check(GetStreamFormat(0, &format) == 1);
    Check(!known || std::memcmp(&before.bmiHeader, &format.bmiHeader, sizeof(BITMAPINFOHEADER)) == 0);
    __int64 length = 0;
    AviGetDuration(0, &length);
    Check(length >= 0);
    ReadFrames(format, kMaxFramesRead);
    for (__int64 at : {__int64{0}, length / 2, length - 1, length, length + 5}) {
      __int64 position = at;
      AviSetPosition(&position, nullptr);
      ReadFrames(format, 2);
    }
    int state = -1;
    HRESULT result = S_OK;
    Check(GetStreamState(0, &state, &result) == 1 && state != STREAM_STATE_STOPPED);
  }
  StopAndWait();
  return 0;
}
