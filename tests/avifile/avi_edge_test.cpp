// Values at the edges of what the headers, indexes and calls can hold: no
// overflow, no negative position, no copy from a missing block, and a
// recording that cannot be finished says so.
#include "avi_fixtures.h"

#include "avi_format.h"

#include <platform/host.h>
#include <platform/win32.h>

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <fstream>
#include <sys/resource.h>
#include <unistd.h>

using namespace avitest;

namespace {

// Opens the file's first stream; releases both at the end of the scope.
class OpenStream {
 public:
  explicit OpenStream(const std::string& path) {
    EXPECT_EQ(AVIFileOpenA(&file_, path.c_str(), OF_READ, nullptr), AVIERR_OK);
    if (file_) {
      EXPECT_EQ(AVIFileGetStream(file_, &stream_, 0, 0), AVIERR_OK);
    }
  }
  ~OpenStream() {
    AVIStreamRelease(stream_);
    AVIFileRelease(file_);
  }
  PAVIFILE file() const { return file_; }
  PAVISTREAM get() const { return stream_; }

 private:
  PAVIFILE file_ = nullptr;
  PAVISTREAM stream_ = nullptr;
};

void SetStart(Bytes* file, DWORD start) {
  const int64_t strh = FindChunk(*file, "strh");
  ASSERT_GT(strh, 0);
  std::memcpy(file->data() + strh + 8 + offsetof(avifile::StreamHeader, dwStart), &start, sizeof(start));
}

size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t total = 0, resident = 0;
  statm >> total >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace

// A start near or past 2^31: positions stay LONGs, the searches at the ends
// of a LONG find nothing beyond them, and a compressed stream that starts
// just below 2^31 still decodes.
TEST(AviEdges, StartsAtTheEndOfALong) {
  TempDir dir;
  const std::string original = dir.Path("mjpeg.avi");
  WriteWithFfmpeg(original, "mjpeg", 16, 16, 3);
  FrameReader plain(original);
  ASSERT_TRUE(plain.ok());
  struct Case {
    DWORD dwStart;
    LONG start;  // as AVIStreamStart tells it
  };
  for (const Case& c : {Case{0x7FFFFFF0u, 0x7FFFFFF0}, Case{0x7FFFFFFDu, 0x7FFFFFFD}, Case{0x80000000u, INT32_MAX},
                        Case{0xFFFFFFFFu, INT32_MAX}}) {
    SCOPED_TRACE(c.dwStart);
    Bytes file = ReadFile(original);
    SetStart(&file, c.dwStart);
    const std::string path = dir.Path("start.avi");
    WriteFile(path, file);
    OpenStream stream(path);
    ASSERT_NE(stream.get(), nullptr);
    EXPECT_EQ(AVIStreamStart(stream.get()), c.start);
    EXPECT_EQ(AVIStreamLength(stream.get()), 3);
    EXPECT_EQ(AVIStreamPrevKeyFrame(stream.get(), INT32_MIN), -1);
    EXPECT_EQ(AVIStreamNextKeyFrame(stream.get(), INT32_MAX), -1);
    EXPECT_EQ(AVIStreamFindSample(stream.get(), INT32_MIN, FIND_NEXT | FIND_KEY), c.start);
    // The last sample, or the last that a LONG reaches.
    EXPECT_EQ(AVIStreamFindSample(stream.get(), INT32_MAX, FIND_PREV | FIND_ANY),
              std::min<int64_t>(int64_t{c.start} + 2, INT32_MAX));
    if (int64_t{c.start} + 3 > INT32_MAX) continue;  // the frames lie past the last LONG
    PGETFRAME frames = AVIStreamGetFrameOpen(stream.get(), nullptr);
    ASSERT_NE(frames, nullptr);
    for (LONG i : {2, 0, 1}) {
      const auto* header = static_cast<const BITMAPINFOHEADER*>(AVIStreamGetFrame(frames, c.start + i));
      ASSERT_NE(header, nullptr) << i;
      const auto* bits = reinterpret_cast<const uint8_t*>(header + 1);
      EXPECT_EQ(Bytes(bits, bits + header->biSizeImage), plain.Frame(i)) << i;
    }
    EXPECT_EQ(AVIStreamGetFrame(frames, c.start + 3), nullptr);
    AVIStreamGetFrameClose(frames);
  }
}

// A stream without a format block has one of 0 bytes, and nothing is copied
// from it.
TEST(AviEdges, StreamsWithoutAFormat) {
  const Bytes overrunning = {'s', 't', 'r', 'f', 0xE8, 0x03, 0, 0, 1, 2, 3, 4};
  struct Case {
    const char* name;
    Bytes strf;  // inside the strl, behind the strh
  };
  for (const Case& c : {Case{"missing", {}}, Case{"empty", Chunk("strf", {})}, Case{"overrunning", overrunning}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.Path("noformat.avi");
    WriteFile(path, Riff("AVI ", Join({HeaderList({{streamtypeVIDEO, 0, 0, 0, {}, c.strf}}),
                                       List("movi", Chunk("00db", Bytes(kCraftedFrameBytes, 1)))})));
    OpenStream stream(path);
    ASSERT_NE(stream.get(), nullptr);
    LONG size = -1;
    EXPECT_EQ(AVIStreamReadFormat(stream.get(), 0, nullptr, &size), AVIERR_OK);
    EXPECT_EQ(size, 0);
    Bytes buffer(16, 0xCC);
    size = static_cast<LONG>(buffer.size());
    EXPECT_EQ(AVIStreamReadFormat(stream.get(), 0, buffer.data(), &size), AVIERR_OK);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(buffer, Bytes(16, 0xCC));
    EXPECT_EQ(AVIStreamGetFrameOpen(stream.get(), nullptr), nullptr);
    PAVISTREAM none = reinterpret_cast<PAVISTREAM>(1);
    EXPECT_EQ(AVIFileGetStream(stream.file(), &none, 0, INT32_MIN), AVIERR_NODATA);
    EXPECT_EQ(none, nullptr);
  }
}

// 33 000 idx1 entries for one 64 KiB chunk of a stream of 1-byte samples
// claim 2 162 688 000 samples: more than a LONG counts, so the length ends
// at the largest LONG, and the samples at its end are still read.
TEST(AviEdges, LengthBeyondALongIsNeverNegative) {
  constexpr DWORD kChunk = 65536;
  constexpr int kEntries = 33000;
  Bytes idx1;
  for (int i = 0; i < kEntries; ++i)
    Append(&idx1, {Bytes{'0', '0', 'w', 'b'}, BytesOf(AVIIF_KEYFRAME), BytesOf(DWORD{4}), BytesOf(kChunk)});
  Bytes audio(kChunk);
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<uint8_t>(i);
  TempDir dir;
  const std::string path = dir.Path("long-audio.avi");
  WriteFile(path, Riff("AVI ", Join({HeaderList({{streamtypeAUDIO, 0, 0, 1, Bytes(18, 0), {}}}),
                                     List("movi", Chunk("00wb", audio)), Chunk("idx1", idx1)})));
  OpenStream stream(path);
  ASSERT_NE(stream.get(), nullptr);
  AVISTREAMINFOA info{};
  ASSERT_EQ(AVIStreamInfoA(stream.get(), &info, sizeof(info)), AVIERR_OK);
  EXPECT_EQ(info.dwLength, uint64_t{kChunk} * kEntries);
  EXPECT_EQ(AVIStreamLength(stream.get()), INT32_MAX);
  uint8_t byte = 0;
  LONG bytes = 0;
  const LONG last = INT32_MAX - 1;
  ASSERT_EQ(AVIStreamRead(stream.get(), last, 1, &byte, 1, &bytes, nullptr), AVIERR_OK);
  EXPECT_EQ(bytes, 1);
  EXPECT_EQ(byte, static_cast<uint8_t>(last % kChunk));
}

// The writer refuses what its headers cannot hold rather than writing
// something else.
TEST(AviEdges, WriterRefusesStreamsItCannotDescribe) {
  struct Case {
    const char* name;
    RECT rcFrame;
    DWORD dwSampleSize;
    HRESULT expected;
  };
  const Case cases[] = {
      {"widest rectangle", {INT32_MIN, 0, INT32_MAX, 10}, 0, AVIERR_BADPARAM},
      {"right past 16 bits", {0, 0, 40000, 10}, 0, AVIERR_BADPARAM},
      {"top past 16 bits", {0, -40000, 10, 10}, 0, AVIERR_BADPARAM},
      {"sample size of all ones", {0, 0, 2, 2}, 0xFFFFFFFFu, AVIERR_BADPARAM},
      {"sample size past a LONG", {0, 0, 2, 2}, 0x80000000u, AVIERR_BADPARAM},
      {"16-bit corners", {-32768, -32768, 32767, 32767}, 0, AVIERR_OK},
      {"largest sample size", {0, 0, 2, 2}, 0x7FFFFFFFu, AVIERR_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    PAVIFILE file = nullptr;
    ASSERT_EQ(AVIFileOpenA(&file, dir.Path("out.avi").c_str(), OF_CREATE | OF_WRITE, nullptr), AVIERR_OK);
    AVISTREAMINFOA info = VideoInfo(2, 2, 25);
    info.rcFrame = c.rcFrame;
    info.dwSampleSize = c.dwSampleSize;
    PAVISTREAM stream = reinterpret_cast<PAVISTREAM>(1);
    EXPECT_EQ(AVIFileCreateStreamA(file, &stream, &info), c.expected);
    if (c.expected != AVIERR_OK) {
      EXPECT_EQ(stream, nullptr);
    } else {
      Bytes format = CraftedVideoFormat();
      ASSERT_EQ(AVIStreamSetFormat(stream, 0, format.data(), static_cast<LONG>(format.size())), AVIERR_OK);
      Bytes sample(100, 1);
      LONG samples = -1, bytes = -1;
      ASSERT_EQ(AVIStreamWrite(stream, -1, 1, sample.data(), 100, AVIIF_KEYFRAME, &samples, &bytes), AVIERR_OK);
      EXPECT_EQ(samples, c.dwSampleSize ? 0 : 1);
      EXPECT_EQ(bytes, 100);
      EXPECT_GE(AVIStreamLength(stream), 0);
      AVIStreamRelease(stream);
    }
    AVIFileRelease(file);
  }
}

namespace {

struct Boxes {
  std::vector<std::string> texts;
  UINT type = 0;
};

int RecordBox(HWND, const char* text, const char* caption, UINT type, void* context) {
  auto* boxes = static_cast<Boxes*>(context);
  boxes->texts.push_back(std::string(caption) + ": " + text);
  boxes->type = type;
  return IDOK;
}

}  // namespace

// A recording released on a disk that has filled up is completed in the
// room its writer kept for the index. One whose file system refuses even
// that room (here: a limit below the end of the file) tells the host, and
// its frames are still found by a reader.
TEST(AviEdges, RecordingThatCannotBeFinishedSaysSo) {
  TempDir dir;
  Boxes boxes;
  HostSetMessageBoxHandler(RecordBox, &boxes);
  enum class Disk { kRoom, kFull, kRefusing };
  for (Disk disk : {Disk::kRoom, Disk::kFull, Disk::kRefusing}) {
    SCOPED_TRACE(static_cast<int>(disk));
    const std::string path = dir.Path("recording" + std::to_string(static_cast<int>(disk)) + ".avi");
    boxes.texts.clear();
    Recording recording(path, 8, 4);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(recording.Write(i), AVIERR_OK);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    void (*savedSignal)(int) = signal(SIGXFSZ, SIG_IGN);
    const size_t onDisk = ReadFile(path).size();
    if (disk != Disk::kRoom) {
      rlimit limit = saved;
      limit.rlim_cur = static_cast<rlim_t>(disk == Disk::kFull ? onDisk : onDisk / 2);
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    if (disk == Disk::kFull) {
      EXPECT_EQ(recording.Write(5), AVIERR_FILEWRITE) << "the disk is full";
    }
    recording.Finish();
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, savedSignal);

    if (disk == Disk::kRefusing) {
      ASSERT_EQ(boxes.texts.size(), 1u);
      EXPECT_EQ(boxes.texts[0], "AVIFile: The recording " + path +
                                    " could not be finished: its index and headers were not written.");
      EXPECT_EQ(boxes.type, MB_OK | MB_ICONERROR);
    } else {
      EXPECT_TRUE(boxes.texts.empty());
      const Bytes file = ReadFile(path);
      EXPECT_GT(FindChunk(file, "idx1"), 0) << "completed with its index";
      EXPECT_LE(file.size(), onDisk) << "the room left over is given back";
    }
    FrameReader reader(path);
    ASSERT_TRUE(reader.ok());
    ASSERT_EQ(reader.Length(), 5);
    EXPECT_EQ(reader.Frame(4), TestPicture(8, 4, 4));
  }
  HostSetMessageBoxHandler(nullptr, nullptr);
}

// A 352-byte file that declares an 8192 x 8192 picture and holds no whole
// frame costs no picture's worth of memory: the output comes with the first
// frame, and there is none.
TEST(AviEdges, FrameOutputComesWithTheFirstFrame) {
  TempDir dir;
  const std::string path = dir.Path("huge-claim.avi");
  const Bytes file = Riff("AVI ", Join({HeaderList({{streamtypeVIDEO, 0, 0, 0, FormatBlock(DibHeader(8192, 8192, 24)), {}}}),
                                        List("movi", Chunk("00db", Bytes(32, 1)))}));
  EXPECT_LT(file.size(), 400u);
  WriteFile(path, file);
  OpenStream stream(path);
  ASSERT_NE(stream.get(), nullptr);
  const size_t before = ResidentBytes();
  PGETFRAME frames = AVIStreamGetFrameOpen(stream.get(), nullptr);
  ASSERT_NE(frames, nullptr);
  EXPECT_EQ(AVIStreamGetFrame(frames, 0), nullptr);
  EXPECT_LT(ResidentBytes(), before + (32u << 20));  // the picture would be 192 MiB
  AVIStreamGetFrameClose(frames);
}
