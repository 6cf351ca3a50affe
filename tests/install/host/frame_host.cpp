// Takes 30 frames from video input device 0: prints the stream's picture size, then each frame's number.
#include <tobrix.h>
#include <cstdio>

int main() {
  VIDEOINFOHEADER format{};
  if (!InitTOBRIX(nullptr, nullptr) || !InitVideo(0, 0) || !PlayVideo() || !GetStreamFormat(0, &format)) return 1;
  std::printf("%dx%d\n", static_cast<int>(format.bmiHeader.biWidth), static_cast<int>(format.bmiHeader.biHeight));
  for (int i = 0; i < 30; ++i)
    if (FrameData* frame = GetImage(0, 1)) std::printf("frame %lld\n", static_cast<long long>(frame->frameNumber));
  // Returns once every stream has stopped (or after 5 s, with 0).
  StopVideoAndWait(5000);
  CloseTOBRIX();
}
