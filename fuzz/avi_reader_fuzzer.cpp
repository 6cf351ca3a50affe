// libFuzzer target over the AVI reader: opens the input as a file, reads
// its information, every stream's format and samples, and every video frame
// through the frame reader.
#include <platform/avifile.h>

extern "C" {
#include <libavutil/log.h>
}

#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

void ReadStream(PAVISTREAM stream) {
  AVISTREAMINFOA info{};
  AVIStreamInfoA(stream, &info, sizeof(info));
  LONG formatSize = 0;
  if (AVIStreamReadFormat(stream, 0, nullptr, &formatSize) == AVIERR_OK && formatSize > 0) {
    std::vector<BYTE> format(static_cast<size_t>(formatSize));
    AVIStreamReadFormat(stream, 0, format.data(), &formatSize);
  }
  const LONG length = AVIStreamLength(stream);
  std::vector<BYTE> sample;
  for (LONG i = 0; i < length; ++i) {
    LONG bytes = 0, samples = 0;
    if (AVIStreamRead(stream, i, AVISTREAMREAD_CONVENIENT, nullptr, 0, &bytes, &samples) != AVIERR_OK) continue;
    sample.resize(static_cast<size_t>(bytes));
    AVIStreamRead(stream, i, AVISTREAMREAD_CONVENIENT, sample.data(), bytes, &bytes, &samples);
    AVIStreamIsKeyFrame(stream, i);
    if (samples > 1) i += samples - 1;
  }
  if (PGETFRAME frames = AVIStreamGetFrameOpen(stream, nullptr)) {
    for (LONG i = 0; i < length; ++i) AVIStreamGetFrame(frames, i);
    // Random access: backwards from the end.
    for (LONG i = length; i-- > 0 && i >= length - 4;) AVIStreamGetFrame(frames, i);
    AVIStreamGetFrameClose(frames);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  av_log_set_level(AV_LOG_QUIET);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The reader opens paths: the input becomes a file in memory.
  const int fd = memfd_create("avi", MFD_CLOEXEC);
  if (fd < 0) return 0;
  size_t written = 0;
  while (written < size) {
    const ssize_t put = write(fd, data + written, size - written);
    if (put <= 0) break;
    written += static_cast<size_t>(put);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  PAVIFILE file = nullptr;
  if (AVIFileOpenA(&file, path.c_str(), OF_READ | OF_SHARE_DENY_WRITE, nullptr) == AVIERR_OK) {
    AVIFILEINFOA info{};
    AVIFileInfoA(file, &info, sizeof(info));
    for (LONG s = 0; s < static_cast<LONG>(info.dwStreams); ++s) {
      PAVISTREAM stream = nullptr;
      if (AVIFileGetStream(file, &stream, 0, s) != AVIERR_OK) continue;
      ReadStream(stream);
      AVIStreamRelease(stream);
    }
    AVIFileRelease(file);
  }
  close(fd);
  return 0;
}
