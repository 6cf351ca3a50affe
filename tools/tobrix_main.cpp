// The tobrix command-line host: the library's main job end to end. It
// registers two virtual cameras, records a short MJPEG AVI file of its own
// with the library's writer, plays the cameras and the file as three streams at
// once, takes frames with GetImage for a few seconds, stops them and prints
// how many frames each stream delivered. Exits non-zero when a step fails
// or a stream delivers nothing. -v prints the library's log.
#include <platform/host.h>
#include <tobrix.h>
#include <tobrix/dbg.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

void PrintToStdout(const char* text, size_t length, void*) {
  std::fwrite(text, 1, length, stdout);
  std::fflush(stdout);
}

void Discard(const char*, size_t, void*) {}

struct DemoStream {
  std::string name;
  int iSource = -1;
  long frames = 0;
  int64_t lastNumber = -1;
};

constexpr int kFileWidth = 160;
constexpr int kFileHeight = 120;
constexpr int kFileFps = 25;
constexpr int kFileFrames = 75;

// The device number of the camera with this name, -1 when it is not listed
// (system devices come first, so the cameras' numbers depend on them).
int FindDevice(const std::string& name) {
  char slot[256];
  for (int index = 0; index < 64; ++index) {
    if (!GetSourceFilterName(index, slot, sizeof slot)) return -1;
    if (name == slot) return index;
  }
  return -1;
}

// Answers the compressor choice with the MJPEG compressor.
int ChooseMjpeg(HWND, const char*, UINT, const BITMAPINFOHEADER*, const CompressorEntry* entries, int count,
                CompressorChoice* choice, void*) {
  for (int i = 0; i < count; ++i) {
    if (entries[i].fccHandler != mmioFOURCC('M', 'J', 'P', 'G')) continue;
    choice->fccHandler = entries[i].fccHandler;
    choice->lQ = 9000;
    return 1;
  }
  return 0;
}

// A clip of a bar moving over a gradient, compressed as MJPEG through the
// library's own AVI writer.
bool WriteClip(char* path) {
  HostSetCompressorChooser(ChooseMjpeg, nullptr);
  const bool chosen = AviCreate(0, path, kFileWidth, kFileHeight, kFileFps) && AviChooseCompressor(0);
  HostSetCompressorChooser(nullptr, nullptr);
  if (!chosen || !AviInit(0)) return false;
  const int stride = (kFileWidth * 3 + 3) & ~3;
  std::vector<unsigned char> picture(static_cast<size_t>(stride) * kFileHeight);
  bool written = true;
  for (int frame = 0; frame < kFileFrames && written; ++frame) {
    for (int y = 0; y < kFileHeight; ++y) {
      for (int x = 0; x < kFileWidth; ++x) {
        unsigned char* pixel = &picture[static_cast<size_t>(y) * stride + x * 3];
        const bool bar = (x - frame * 2) % kFileWidth >= 0 && (x - frame * 2) % kFileWidth < 12;
        pixel[0] = bar ? 255 : static_cast<unsigned char>(x);
        pixel[1] = bar ? 255 : static_cast<unsigned char>(y * 2);
        pixel[2] = bar ? 255 : static_cast<unsigned char>(frame * 3);
      }
    }
    written = AviAddFrame(0, picture.data(), picture.size()) == 1;
  }
  return AviClose(0) == 1 && written;
}

bool WaitForStop(int* done, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::atomic_ref<int>(*done).load() != 1) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

int Fail(const char* what) {
  std::fprintf(stderr, "tobrix: %s\n", what);
  return EXIT_FAILURE;
}

int RunDemo(double seconds) {
  const VirtualCameraMode vga{640, 480, 333333};
  const VirtualCameraMode small{320, 240, 333333};
  if (!HostAddVirtualCamera("Demo Camera A", VIRTUAL_CAMERA_RGB24, &vga, 1) ||
      !HostAddVirtualCamera("Demo Camera B", VIRTUAL_CAMERA_YUY2, &small, 1))
    return Fail("the virtual cameras could not be registered");
  std::vector<DemoStream> streams = {{"Demo Camera A"}, {"Demo Camera B"}};
  for (DemoStream& stream : streams) {
    stream.iSource = FindDevice(stream.name);
    if (stream.iSource < 0 || stream.iSource > 31) return Fail("a virtual camera is not in the device list");
    if (!InitVideo(stream.iSource, stream.iSource)) return Fail("a camera stream could not be set up");
  }

  char directory[] = "/tmp/tobrix-demo-XXXXXX";
  if (!mkdtemp(directory)) return Fail("no temporary directory");
  std::string clip = std::string(directory) + "/clip.avi";
  const bool recorded = WriteClip(clip.data());
  // The file stream takes the first index no camera uses.
  int fileIndex = 0;
  while (fileIndex == streams[0].iSource || fileIndex == streams[1].iSource) ++fileIndex;
  const std::u16string widePath(clip.begin(), clip.end());
  const bool fileSetUp =
      recorded && InitVideo(fileIndex, reinterpret_cast<const unsigned short*>(widePath.c_str()), fileIndex);
  if (fileSetUp) streams.push_back({"clip.avi", fileIndex});

  int status = EXIT_SUCCESS;
  if (!recorded || !fileSetUp) status = Fail("the media file could not be written or set up");
  if (!PlayVideo()) status = Fail("the streams did not play");
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (status == EXIT_SUCCESS && std::chrono::steady_clock::now() < end) {
    bool any = false;
    for (DemoStream& stream : streams) {
      const FrameData* frame = GetImage(stream.iSource, 0);
      if (!frame || frame->frameNumber == stream.lastNumber) continue;
      any = true;
      stream.lastNumber = frame->frameNumber;
      ++stream.frames;
    }
    if (!any) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  int done = 0;
  StopVideo(&done);
  if (!WaitForStop(&done, 10)) return Fail("the streams did not stop");
  unlink(clip.c_str());
  rmdir(directory);

  for (const DemoStream& stream : streams) {
    std::printf("stream %d (%s): %ld frames received\n", stream.iSource, stream.name.c_str(), stream.frames);
    if (stream.frames == 0) status = Fail("a stream delivered no frame");
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const bool verbose = argc > 1 && std::strcmp(argv[1], "-v") == 0;
  dbg_set_sink(verbose ? PrintToStdout : Discard, nullptr);
  if (!InitTOBRIX(nullptr, nullptr)) {
    std::fprintf(stderr, "tobrix: the library did not start\n");
    CloseTOBRIX();
    return EXIT_FAILURE;
  }
  const unsigned version = GetTOBRIXVersion();
  std::printf("library version %u (%u.%u)\n", version, version >> 16, version & 0xFFFF);
  const int status = RunDemo(4);
  CloseTOBRIX();
  HostRemoveVirtualCameras();
  return status;
}
