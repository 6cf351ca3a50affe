// libFuzzer target over the AVI reader: opens the input as a file and makes
// the calls a host makes on it — file and stream information, formats into
// exact, short and absent buffers, the key-frame and sample searches at the
// stream's ends and at the ends of a LONG, samples into exact, short and
// empty buffers, frame readers of every output they offer with first, last,
// scattered and past-the-end frames — and copies the video through the
// writer and reads the copy back.
#include <platform/avifile.h>

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <climits>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// Work per stream stays bounded whatever the file claims.
constexpr LONG kMaxSamplesRead = 256;
constexpr LONG kMaxFramesCopied = 32;

// A file in memory, reachable by path as the AVIFile calls want it.
class MemoryFile {
 public:
  // A failed memfd_create leaves -1 here; ok() and Write() then report it.
  MemoryFile() : fd_(memfd_create("avi", MFD_CLOEXEC)) {}
  ~MemoryFile() {
    if (fd_ >= 0) close(fd_);
  }
  // write may take fewer bytes than asked, so the loop goes on from what was taken. Empty data
  // skips the loop, and the descriptor alone decides the result.
  bool Write(const uint8_t* data, size_t size) {
    size_t written = 0;
    while (written < size) {
      const ssize_t put = write(fd_, data + written, size - written);
      if (put <= 0) return false;
      written += static_cast<size_t>(put);
    }
    return fd_ >= 0;
  }
  bool ok() const { return fd_ >= 0; }
  // Opening this path gives a new file description with its own offset, so a reader begins at byte
  // 0 although Write left fd_ at the end. The path holds only while this object lives.
  std::string Path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};

// Asks for the size first, then reads with whole, halved and zero capacity: 40, 20 and 0 for a
// 40-byte format. The extra byte keeps data() non-null when the size is 0.
void ReadFormats(PAVISTREAM stream) {
  LONG size = 0;
  if (AVIStreamReadFormat(stream, 0, nullptr, &size) != AVIERR_OK || size < 0) return;
  std::vector<BYTE> format(static_cast<size_t>(size) + 1);
  for (LONG capacity : {size, size / 2, LONG{0}}) {
    LONG given = capacity;
    AVIStreamReadFormat(stream, 0, format.data(), &given);
  }
}

// The results are dropped, since only the calls themselves are under test. In an empty stream end
// equals start, so end - 1 lies before the first sample.
void SearchKeys(PAVISTREAM stream, LONG start, LONG end) {
  for (LONG at : {start, end - 1, end, INT32_MIN, INT32_MAX, LONG{0}, LONG{-1}}) {
    for (LONG flags : {FIND_PREV | FIND_KEY, FIND_NEXT | FIND_KEY, FIND_PREV | FIND_ANY, FIND_NEXT | FIND_ANY})
      AVIStreamFindSample(stream, at, flags);
    AVIStreamPrevKeyFrame(stream, at);
    AVIStreamNextKeyFrame(stream, at);
    AVIStreamIsKeyFrame(stream, at);
  }
}

void ReadSamples(PAVISTREAM stream, LONG start, LONG end) {
  std::vector<BYTE> sample;
  LONG visited = 0;
  // visited counts failed reads too, so a stream whose samples all fail still stops after 256
  // turns.
  for (LONG i = start; i < end && visited < kMaxSamplesRead; ++visited) {
    LONG bytes = 0, samples = 0;
    if (AVIStreamRead(stream, i, AVISTREAMREAD_CONVENIENT, nullptr, 0, &bytes, &samples) != AVIERR_OK || bytes < 0) {
      ++i;
      continue;
    }
    sample.resize(static_cast<size_t>(bytes) + 1);
    // The list is built before the first call, so the capacities hold although each call may write
    // to bytes. An empty sample gives -1 here, which std::max raises to 0.
    for (LONG capacity : {bytes, bytes - 1, LONG{0}})
      AVIStreamRead(stream, i, AVISTREAMREAD_CONVENIENT, sample.data(), std::max(capacity, LONG{0}), &bytes, &samples);
    AVIStreamRead(stream, i, 1, sample.data(), 0, &bytes, &samples);
    // A count of 0 still moves on by one, so the loop cannot stand still.
    i += std::max(samples, LONG{1});
  }
  LONG bytes = 0;
  BYTE one = 0;
  AVIStreamRead(stream, end, 1, &one, 1, &bytes, nullptr);
  AVIStreamRead(stream, INT32_MAX, 1, &one, 1, &bytes, nullptr);
}

// The first pass names no format, so formats[0] stays unused; the second asks for 24 bits, the
// third for 32 bits with the height's sign turned, 480 becoming -480, which reverses the row
// order.
void ReadFrames(PAVISTREAM stream, LONG start, LONG end, uint32_t seed) {
  BITMAPINFOHEADER formats[3]{};
  LONG formatSize = sizeof(BITMAPINFOHEADER);
  // A height of INT32_MIN has no top-down twin; the frame reader refuses it anyway.
  if (AVIStreamReadFormat(stream, 0, &formats[1], &formatSize) != AVIERR_OK || formats[1].biHeight == INT32_MIN)
    return;
  formats[1].biCompression = BI_RGB;
  formats[1].biBitCount = 24;
  formats[1].biSize = sizeof(BITMAPINFOHEADER);
  formats[2] = formats[1];
  formats[2].biBitCount = 32;
  formats[2].biHeight = -formats[2].biHeight;
  for (int f = 0; f < 3; ++f) {
    PGETFRAME frames = AVIStreamGetFrameOpen(stream, f == 0 ? nullptr : &formats[f]);
    if (!frames) continue;
    const int64_t length = int64_t{end} - start;
    std::vector<LONG> positions = {start, end - 1, end, start - 1, INT32_MAX, INT32_MIN};
    // The positions follow from the input's seed, so a finding repeats with the same input. The
    // length test keeps the modulo from dividing by zero; start 10, length 5 and remainder 3 give
    // position 13.
    for (int i = 0; i < 4 && length > 0; ++i) {
      seed = seed * 1103515245u + 12345u;
      positions.push_back(static_cast<LONG>(start + static_cast<int64_t>(seed % static_cast<uint64_t>(length))));
    }
    for (LONG i = start; i < end && i - int64_t{start} < 8; ++i) positions.push_back(i);
    for (LONG at : positions) AVIStreamGetFrame(frames, at);
    AVIStreamGetFrameClose(frames);
  }
}

// Writes the stream's samples, as read, into a new file and opens it again.
void CopyThroughWriter(PAVISTREAM stream, LONG start, LONG end) {
  MemoryFile copy;
  if (!copy.ok()) return;
  AVISTREAMINFOA info{};
  if (AVIStreamInfoA(stream, &info, sizeof(info)) != AVIERR_OK) return;
  PAVIFILE file = nullptr;
  if (AVIFileOpenA(&file, copy.Path().c_str(), OF_CREATE | OF_WRITE, nullptr) != AVIERR_OK) return;
  info.dwStart = 0;
  PAVISTREAM out = nullptr;
  if (AVIFileCreateStreamA(file, &out, &info) == AVIERR_OK) {
    LONG size = 0;
    std::vector<BYTE> format;
    if (AVIStreamReadFormat(stream, 0, nullptr, &size) == AVIERR_OK && size > 0) {
      format.resize(static_cast<size_t>(size));
      AVIStreamReadFormat(stream, 0, format.data(), &size);
      AVIStreamSetFormat(out, 0, format.data(), size);
    }
    std::vector<BYTE> sample;
    for (LONG i = start; i < end && i - int64_t{start} < kMaxFramesCopied; ++i) {
      LONG bytes = 0;
      // This read only asks for the size. A sample that fails here or in the next read is left out
      // of the copy, and the loop goes on.
      if (AVIStreamRead(stream, i, 1, nullptr, 0, &bytes, nullptr) != AVIERR_OK || bytes < 0) continue;
      sample.resize(static_cast<size_t>(bytes) + 1);
      if (AVIStreamRead(stream, i, 1, sample.data(), bytes, &bytes, nullptr) != AVIERR_OK) continue;
      AVIStreamWrite(out, -1, 1, sample.data(), bytes, AVIStreamIsKeyFrame(stream, i) ? AVIIF_KEYFRAME : 0, nullptr,
                     nullptr);
    }
    AVIStreamRelease(out);
  }
  // Released before the file is opened again, since an AVI file's headers and index are completed
  // when it is closed.
  AVIFileRelease(file);

  PAVIFILE back = nullptr;
  if (AVIFileOpenA(&back, copy.Path().c_str(), OF_READ, nullptr) != AVIERR_OK) return;
  PAVISTREAM video = nullptr;
  if (AVIFileGetStream(back, &video, 0, 0) == AVIERR_OK) {
    if (PGETFRAME frames = AVIStreamGetFrameOpen(video, nullptr)) {
      // Asks for the last frame; an empty copy has length 0 and so asks for -1.
      AVIStreamGetFrame(frames, AVIStreamLength(video) - 1);
      AVIStreamGetFrameClose(frames);
    }
    AVIStreamRelease(video);
  }
  AVIFileRelease(back);
}

void ExerciseStream(PAVISTREAM stream, uint32_t seed) {
  // Zeroed, so that fccType is not streamtypeVIDEO if the information calls fail and the video
  // part is then skipped.
  AVISTREAMINFOA info{};
  AVIStreamInfoA(stream, &info, sizeof(info));
  AVIStreamInfoA(stream, &info, 20);
  const LONG start = AVIStreamStart(stream);
  const LONG length = AVIStreamLength(stream);
  if (start < 0 || length < 0) __builtin_trap();  // positions are never negative
  // Summed in 64 bits and cut to the LONG range: start 2147483000 and length 1000 make 2147484000,
  // so end becomes 2147483647.
  const auto end = static_cast<LONG>(std::min<int64_t>(int64_t{start} + length, INT32_MAX));
  ReadFormats(stream);
  SearchKeys(stream, start, end);
  ReadSamples(stream, start, end);
  if (info.fccType == streamtypeVIDEO) {
    ReadFrames(stream, start, end, seed);
    CopyThroughWriter(stream, start, end);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  av_log_set_level(AV_LOG_QUIET);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryFile input;
  if (!input.Write(data, size)) return 0;
  uint32_t seed = 0;
  // At most the first 64 bytes shape the seed, by unsigned arithmetic that may wrap: bytes 1 and 2
  // give 1 * 31 + 2 = 33.
  for (size_t i = 0; i < std::min<size_t>(size, 64); ++i) seed = seed * 31 + data[i];
  PAVIFILE file = nullptr;
  if (AVIFileOpenA(&file, input.Path().c_str(), OF_READ | OF_SHARE_DENY_WRITE, nullptr) == AVIERR_OK) {
    AVIFILEINFOA info{};
    AVIFileInfoA(file, &info, sizeof(info));
    for (LONG s = 0; s < static_cast<LONG>(info.dwStreams); ++s) {
      PAVISTREAM stream = nullptr;
      if (AVIFileGetStream(file, &stream, 0, s) != AVIERR_OK) continue;
      ExerciseStream(stream, seed);
      AVIStreamRelease(stream);
    }
    PAVISTREAM none = nullptr;
    // Indexes below the first stream and far above the last.
    AVIFileGetStream(file, &none, 0, -1);
    AVIFileGetStream(file, &none, streamtypeAUDIO, INT32_MAX);
    AVIFileRelease(file);
  }
  return 0;
}
