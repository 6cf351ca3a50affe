// Takes 30 frames from video input device 0: prints the stream's picture size, then each frame's number.
#include <tobrix.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

int main() {
  VIDEOINFOHEADER format{};
  if (!InitTOBRIX(nullptr, nullptr) || !InitVideo(0, 0) || !PlayVideo() || !GetStreamFormat(0, &format)) return 1;
  std::printf("%dx%d\n", static_cast<int>(format.bmiHeader.biWidth), static_cast<int>(format.bmiHeader.biHeight));
  for (int i = 0; i < 30; ++i)
    if (FrameData* frame = GetImage(0, 1)) std::printf("frame %lld\n", static_cast<long long>(frame->frameNumber));
  int done = 0;
  StopVideo(&done);
  while (!std::atomic_ref<int>(done).load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  CloseTOBRIX();
}
