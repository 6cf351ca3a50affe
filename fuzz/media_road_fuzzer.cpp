// libFuzzer target over the exported media-file road: InitVideo with the
// input's path, PlayVideo at the fastest rate, GetImage waiting for each frame until the
// stream's end or a bound, every frame's bytes read to the size its
// stream's format tells, and the stop. The waiting reads must end: the end
// of a file, or its failure, comes back as null. A file that cannot seek
// plays in real time whatever the rate, and a mutated one may put its next
// frame hours ahead: a stop after a deadline ends such a wait, as a host's
// would.
#include <tobrix.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "road_fuzzing.h"

namespace {

constexpr int kMaxFramesRead = 48;
constexpr double kAsFastAsDecoded = 1e12;

constexpr auto kReadingTime = std::chrono::seconds(3);

// Stops the streams once the reading time has passed, unless the reads
// ended before.
class Deadline {
 public:
  Deadline()
      : thread_([this] {
          std::unique_lock guard(lock_);
          if (ended_.wait_for(guard, kReadingTime, [this] { return over_; })) return;
          stopped_ = true;
          StopAndWait();
        }) {}
  // While `hold` lives, a frame taken stays valid: the deadline's stop
  // waits. False when the stop came first, and the frame may be gone.
  bool HoldFrame(std::unique_lock<std::mutex>* hold) {
    *hold = std::unique_lock(lock_);
    return !stopped_;
  }
  ~Deadline() {
    {
      std::lock_guard guard(lock_);
      over_ = true;
    }
    ended_.notify_all();
    thread_.join();
  }

 private:
  std::mutex lock_;
  std::condition_variable ended_;
  bool over_ = false;
  bool stopped_ = false;
  std::thread thread_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartLibraryOnce();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = WriteInput("input.media", data, size);
  if (path.empty()) return 0;
  const std::u16string wide(path.begin(), path.end());  // the folder's name is ASCII
  if (!InitVideo(0, reinterpret_cast<const unsigned short*>(wide.c_str()), 3)) return 0;
  // Frames are presented at their times, which a mutated file puts hours
  // apart: played as fast as they decode, a frame's time costs no wait.
  AviSetRate(kAsFastAsDecoded);
  if (PlayVideo()) {
    Deadline deadline;
    VIDEOINFOHEADER format = {};
    const bool known = GetStreamFormat(0, &format) == 1;
    Check(!known || (format.bmiHeader.biWidth > 0 && format.bmiHeader.biHeight != 0));
    for (int i = 0; i < kMaxFramesRead; ++i) {
      const FrameData* frame = GetImage(0, 1);
      std::unique_lock<std::mutex> hold;
      if (!frame || !deadline.HoldFrame(&hold)) break;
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
