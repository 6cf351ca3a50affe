// libFuzzer target over the exported media-file road: InitVideo with the
// input's path, PlayVideo, GetImage waiting for each frame until the
// stream's end or a bound, every frame's bytes read to the size its
// stream's format tells, and the stop. The waiting reads must end: the end
// of a file, or its failure, comes back as null.
#include <tobrix.h>

extern "C" {
#include <libavutil/log.h>
}

#include <string>

#include "road_fuzzing.h"

namespace {

constexpr int kMaxFramesRead = 48;

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  av_log_set_level(AV_LOG_QUIET);
  StartLibraryOnce();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = WriteInput("input.media", data, size);
  if (path.empty()) return 0;
  const std::u16string wide(path.begin(), path.end());  // the folder's name is ASCII
  if (!InitVideo(0, reinterpret_cast<const unsigned short*>(wide.c_str()), 3)) return 0;
  if (PlayVideo()) {
    VIDEOINFOHEADER format = {};
    const bool known = GetStreamFormat(0, &format) == 1;
    Check(!known || (format.bmiHeader.biWidth > 0 && format.bmiHeader.biHeight != 0));
    for (int i = 0; i < kMaxFramesRead; ++i) {
      const FrameData* frame = GetImage(0, 1);
      if (!frame) break;
      Check(frame->iSource == 0 && frame->userValue == 3);
      if (known) ReadEveryByte(frame->pImage, format.bmiHeader.biSizeImage);
    }
    int state = -1;
    HRESULT result = S_OK;
    Check(GetStreamState(0, &state, &result) == 1);
  }
  StopAndWait();
  return 0;
}
