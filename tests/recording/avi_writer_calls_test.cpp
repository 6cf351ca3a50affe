// The recording calls one by one: argument checks, the lines they log, the
// headers they write and the frames they refuse.
#include "recording_host.h"

#include "avi/avi_writer.h"
#include "support/dbg_capture.h"
#include "vcm/vcm_media.h"

#include <tobrix.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// These tests drive the recorder through its numbered calls and check each step by return value,
// by the debug text held in a DbgCapture, and by reading the finished file back. A recording goes
// through AviCreate, which opens the file, AviInit, which adds the stream, AviAddFrame and
// AviClose, which completes the file. The writers live in the global table g_aviWriters, so state
// left in one slot is visible to later tests. FileSizeLimit stands in for a full disk by capping
// how far the process may grow a file.
char* Path(const std::string& path) {
  return const_cast<char*>(path.c_str());
}

// A missing file and an empty one both give 0, so a test that must tell them apart asks
// std::filesystem::exists instead.
uint64_t FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// A writer with its stream ready for frames.
void StartRecording(int writer, const std::string& path, int width, int height) {
  // A failed ASSERT leaves this helper only, which has to return void for it; the calling test
  // goes on.
  ASSERT_EQ(AviCreate(writer, Path(path), width, height, 25), 1);
  ASSERT_EQ(AviInit(writer), 1);
}

// Frame i depends on the size and i alone, so tests may call this again with the same arguments
// for the expected frames.
std::vector<std::vector<BYTE>> Frames(int width, int height, int count) {
  std::vector<std::vector<BYTE>> frames;
  for (int i = 0; i < count; ++i) frames.push_back(MakeFrame(width, height, i));
  return frames;
}

}  // namespace

TEST(AviWriterCalls, NumbersOutsideTheTableAreRefusedSilently) {
  TempDir dir;
  DbgCapture capture;
  const std::string path = dir.File("x.avi");
  BYTE pixel[4] = {};
  COMPVARS settings{};
  // The calls run while this array is being filled, in the order written, and the loop below only
  // compares the stored results. A negative number is not an error for AviClose: -7 gives 1, as
  // does slot 5, which was never opened, while 32 gives 0.
  struct Case {
    const char* call;
    int result;
    int expected;
  } cases[] = {
      {"AviCreate(32, size)", AviCreate(32, Path(path), 8, 8, 25), 0},
      {"AviCreate(-1, size)", AviCreate(-1, Path(path), 8, 8, 25), 0},
      {"AviCreate(32)", AviCreate(32, Path(path), 25), 0},
      {"AviCreate(-1)", AviCreate(-1, Path(path), 25), 0},
      {"AviCreate(0, null path)", AviCreate(0, nullptr, 8, 8, 25), 0},
      {"AviInit(32)", AviInit(32), 0},
      {"AviAddFrame(32)", AviAddFrame(32, pixel), 0},
      {"AviAddFrame(-1)", AviAddFrame(-1, pixel, sizeof(pixel)), 0},
      {"AviClose(32)", AviClose(32), 0},
      {"AviClose(-7)", AviClose(-7), 1},
      {"AviClose(5) never opened", AviClose(5), 1},
      {"AviChooseCompressor(32)", AviChooseCompressor(32), 0},
      {"AviSaveCodecData(null, 0)", AviSaveCodecData(nullptr, 0), 0},
      {"AviSaveCodecData(string, 0)", AviSaveCodecData(Path(path), 0), 0},
      {"AviLoadCodecData(string, -1)", AviLoadCodecData(Path(path), -1), 0},
      {"AviLoadCodecData(string, 3)", AviLoadCodecData(Path(path), 3), 0},
      {"AviSetCodecData(record, 40)", AviSetCodecData(&settings, 40), 0},
      {"AviSetCodecData(record, -1)", AviSetCodecData(&settings, -1), 0},
      {"AviGetCodecData(record, 0)", AviGetCodecData(&settings, 0), 0},
      {"AviGetCodecData(null, 0)", AviGetCodecData(nullptr, 0), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.call;
  EXPECT_EQ(capture.Text(), "");
  EXPECT_EQ(FileSize(path), 0u);
  const COMPVARS zero{};
  EXPECT_EQ(std::memcmp(&settings, &zero, sizeof(zero)), 0);
  // AviChooseCompressor sets cbSize even when it then fails for want of a frame format, so a zero
  // here shows that the refused number reached no slot.
  for (const AviWriter& writer : g_aviWriters) EXPECT_EQ(writer.compVars.cbSize, 0);
}

TEST(AviWriterCalls, CreateLogsTheFrameFormatOnOneLine) {
  TempDir dir;
  struct Case {
    int width, height;
    // Rows are padded to a multiple of 4 bytes: 320 * 3 = 960 needs none and gives 960 * 240 =
    // 230400, 321 * 3 = 963 becomes 964 and gives 231360, and a single pixel takes 4 bytes.
    DWORD imageSize;
  } cases[] = {{320, 240, 230400}, {321, 240, 231360}, {1, 1, 4}};
  for (const Case& c : cases) {
    DbgCapture capture;
    // Slot 0 is still open from the previous pass; AviCreate lets that file go first, so one
    // AviClose after the loop is enough.
    ASSERT_EQ(AviCreate(0, Path(dir.File("a.avi")), c.width, c.height, 25), 1);
    EXPECT_EQ(capture.Text(), "creating avi writer: 0 -- video: " + std::to_string(c.width) + " x " +
                                  std::to_string(c.height) + " (" + std::to_string(c.imageSize) +
                                  " bytes per frame) fps: 25 (bi_rgb: 0)\n");
    const BITMAPINFOHEADER& header = g_aviWriters[0].inputFormat.bmiHeader;
    EXPECT_EQ(header.biSize, 40u);
    EXPECT_EQ(header.biWidth, c.width);
    EXPECT_EQ(header.biHeight, c.height);
    EXPECT_EQ(header.biPlanes, 1);
    EXPECT_EQ(header.biBitCount, 24);
    EXPECT_EQ(header.biCompression, static_cast<DWORD>(BI_RGB));
    EXPECT_EQ(header.biSizeImage, c.imageSize);
    EXPECT_EQ(g_aviWriters[0].framesWritten, 0);
  }
  EXPECT_EQ(AviClose(0), 1);
}

TEST(AviWriterCalls, FailedOpenNamesTheReasonAndReleasesTheEarlierFile) {
  TempDir dir;
  const std::string first = dir.File("first.avi");
  const auto frame = MakeFrame(16, 16, 0);
  StartRecording(1, first, 16, 16);
  ASSERT_EQ(AviAddFrame(1, const_cast<BYTE*>(frame.data())), 1);

  // Created after the first recording, so that its "creating" line stays out of the text compared
  // below.
  DbgCapture capture;
  const std::string bad = dir.File("missing/dir/clip.avi");
  EXPECT_EQ(AviCreate(1, Path(bad), 16, 16, 25), 0);
  EXPECT_EQ(capture.Text(), "creating avi writer: 1 -- error: failed to open " + bad + " for writing (file open)\n");
  EXPECT_EQ(g_aviWriters[1].pf, nullptr);
  EXPECT_EQ(g_aviWriters[1].ps, nullptr);
  // The first file was completed when the writer let it go.
  EXPECT_EQ(DecodeAviWithFfmpeg(first).frames.size(), 1u);

  // A size or rate that the headers cannot hold is refused before the file
  // is made.
  struct Case {
    // In the second case neither side is too large, but the image is: 70000 * 3 * 70000 is 14.7
    // billion bytes, beyond the 32-bit biSizeImage.
    int width, height, fps;
    const char* line;
  };
  for (const Case& c : {Case{0, 16, 25, "error: invalid frame size 0 x 16\n"},
                        Case{70000, 70000, 25, "error: invalid frame size 70000 x 70000\n"},
                        Case{16, 16, 0, "error: invalid frame rate 0\n"},
                        Case{16, 16, -1, "error: invalid frame rate -1\n"}}) {
    capture.Clear();
    EXPECT_EQ(AviCreate(1, Path(dir.File("c.avi")), c.width, c.height, c.fps), 0);
    EXPECT_EQ(capture.Text(), std::string("creating avi writer: 1 -- ") + c.line);
    EXPECT_FALSE(std::filesystem::exists(dir.File("c.avi"))) << c.line;
  }
}

TEST(AviWriterCalls, AnExistingFileIsReplaced) {
  TempDir dir;
  const std::string path = dir.File("old.avi");
  // The temporary stream closes at the end of this statement, so the full 1 MiB is on disk before
  // recording starts. Two 32 x 16 frames need only 3072 bytes of pixels, so an old tail left in
  // place would show in the size.
  std::ofstream(path) << std::string(1 << 20, 'x');
  RecordFrames(0, path, 32, 16, 25, Frames(32, 16, 2));
  EXPECT_LT(FileSize(path), 1u << 20);
  EXPECT_EQ(DecodeAviWithFfmpeg(path).frames, Frames(32, 16, 2));
}

TEST(AviWriterCalls, InitActsOnlyOnOpenWriters) {
  TempDir dir;
  DbgCapture capture;
  EXPECT_EQ(AviInit(0), 0);
  EXPECT_EQ(AviInit(-1), 0);
  ASSERT_EQ(AviCreate(2, Path(dir.File("2.avi")), 16, 16, 25), 1);
  ASSERT_EQ(AviCreate(5, Path(dir.File("5.avi")), 16, 16, 25), 1);
  capture.Clear();
  // A negative number means every open writer without a stream. The result is 1 although the other
  // slots are closed; once 2 and 5 have their streams, the same call finds nothing to start and
  // returns 0.
  EXPECT_EQ(AviInit(-1), 1);
  for (int i = 0; i < kAviWriterCount; ++i) EXPECT_EQ(g_aviWriters[i].ps != nullptr, i == 2 || i == 5) << i;
  EXPECT_EQ(AviInit(2), 0);
  EXPECT_EQ(AviInit(-1), 0);
  EXPECT_EQ(capture.Text(), "");
  EXPECT_EQ(AviClose(-1), 1);
  for (const AviWriter& writer : g_aviWriters) EXPECT_EQ(writer.pf, nullptr);
}

TEST(AviWriterCalls, UncompressedStreamHeaderAndFrames) {
  TempDir dir;
  // The second size has padded rows, 963 bytes stored as 964, and an odd height, so a mix-up of
  // width and stride shows up in the pixels.
  for (auto [width, height] : {std::pair{320, 240}, std::pair{321, 37}}) {
    const std::string path = dir.File("raw.avi");
    const auto frames = Frames(width, height, 5);
    RecordFrames(3, path, width, height, 30, frames);

    RecordedStream stream = ReadRecordedStream(path);
    ASSERT_TRUE(stream.ok);
    EXPECT_EQ(stream.info.fccHandler, 0u);
    EXPECT_EQ(stream.info.dwScale, 1u);
    EXPECT_EQ(stream.info.dwRate, 30u);
    EXPECT_EQ(stream.info.dwQuality, 9999u);
    EXPECT_EQ(stream.info.dwSuggestedBufferSize, DibStride(width) * height);
    EXPECT_EQ(stream.info.dwLength, 5u);
    EXPECT_EQ(stream.info.rcFrame.left, 0);
    EXPECT_EQ(stream.info.rcFrame.top, 0);
    EXPECT_EQ(stream.info.rcFrame.right, width);
    EXPECT_EQ(stream.info.rcFrame.bottom, height);
    // A 40-byte BITMAPINFOHEADER and the one 4-byte colour entry that BITMAPINFO ends with.
    ASSERT_EQ(stream.format.size(), 44u);
    EXPECT_EQ(std::memcmp(stream.format.data(), &g_aviWriters[3].inputFormat, 44), 0);
    EXPECT_EQ(stream.keys, std::vector<bool>(5, true));

    EXPECT_EQ(DecodeAviWithFrameReader(path).frames, frames);
    const DecodedAvi ffmpeg = DecodeAviWithFfmpeg(path);
    EXPECT_EQ(ffmpeg.frames, frames);
    EXPECT_EQ(ffmpeg.keys, std::vector<bool>(5, true));
  }
}

TEST(AviWriterCalls, FramesAreRefusedWithTheirLine) {
  TempDir dir;
  const auto frame = MakeFrame(16, 16, 0);
  DbgCapture capture;
  EXPECT_EQ(AviAddFrame(4, const_cast<BYTE*>(frame.data())), 0);
  EXPECT_EQ(capture.Text(), "NULL pf or ps...\n");
  ASSERT_EQ(AviCreate(4, Path(dir.File("4.avi")), 16, 16, 25), 1);
  // The file is open but has no stream before AviInit, so the frame is refused here too. The Clear
  // below drops the text of this call.
  EXPECT_EQ(AviAddFrame(4, const_cast<BYTE*>(frame.data())), 0);
  ASSERT_EQ(AviInit(4), 1);

  capture.Clear();
  EXPECT_EQ(AviAddFrame(4, nullptr), 0);
  // 16 x 16 at 24 bits takes 48 * 16 = 768 bytes, so this buffer is one byte short. Neither
  // refusal moves framesWritten, which is 1 after the good frame.
  EXPECT_EQ(AviAddFrame(4, const_cast<BYTE*>(frame.data()), frame.size() - 1), 0);
  EXPECT_EQ(capture.Text(),
            "error: Failed to compress frame 0 for avi rendering\n"
            "error: frame buffer too small (767 bytes, need: 768)\n");
  EXPECT_EQ(AviAddFrame(4, const_cast<BYTE*>(frame.data()), frame.size()), 1);
  EXPECT_EQ(g_aviWriters[4].framesWritten, 1);
  EXPECT_EQ(AviClose(4), 1);
  EXPECT_EQ(DecodeAviWithFfmpeg(dir.File("4.avi")).frames.size(), 1u);
}

// The file refuses a frame when the process may not make it larger.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    // By default SIGXFSZ ends the process when a write passes the limit; ignored, the write fails
    // with an error that the writer can report. The signal stays ignored after the object is gone.
    std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limit = saved_;
    // Only the soft limit is lowered. With the hard limit untouched, the destructor may raise it
    // again without privileges.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }

 private:
  rlimit saved_{};
};

TEST(AviWriterCalls, ARefusedFrameIsRewrittenAtTheSamePosition) {
  TempDir dir;
  const std::string path = dir.File("refused.avi");
  const auto frames = Frames(64, 48, 4);
  StartRecording(6, path, 64, 48);
  ASSERT_EQ(AviAddFrame(6, const_cast<BYTE*>(frames[0].data())), 1);
  {
    // A frame takes 192 * 48 = 9216 bytes, so 100 bytes of room cannot hold it. The limit ends
    // with this block, before the next frames are added.
    FileSizeLimit limit(FileSize(path) + 100);
    DbgCapture capture;
    EXPECT_EQ(AviAddFrame(6, const_cast<BYTE*>(frames[1].data())), 0);
    EXPECT_EQ(capture.Text(), "Error writing frame\n");
  }
  EXPECT_EQ(g_aviWriters[6].framesWritten, 1);
  ASSERT_EQ(AviAddFrame(6, const_cast<BYTE*>(frames[2].data())), 1);
  ASSERT_EQ(AviAddFrame(6, const_cast<BYTE*>(frames[3].data())), 1);
  ASSERT_EQ(AviClose(6), 1);
  // The refused frames[1] leaves no gap: frames[2] takes its position, and both readers must see
  // three frames in a row.
  const std::vector<std::vector<BYTE>> stored = {frames[0], frames[2], frames[3]};
  EXPECT_EQ(DecodeAviWithFrameReader(path).frames, stored);
  EXPECT_EQ(DecodeAviWithFfmpeg(path).frames, stored);
}

// A disk that fills up: every frame accepted before it stays in the file,
// which AviClose completes with its index.
TEST(AviWriterCalls, FramesBeforeAFullDiskStayReadable) {
  TempDir dir;
  const auto frames = Frames(64, 48, 40);
  // By pixel bytes alone these limits hold at most 5, 13 and 32 frames of 9216 bytes, so each run
  // is refused before the 40 frames are used up.
  for (uint64_t limit : {uint64_t{50000}, uint64_t{120000}, uint64_t{300000}}) {
    const std::string path = dir.File("full.avi");
    int accepted = 0;
    {
      FileSizeLimit sizeLimit(limit);
      StartRecording(7, path, 64, 48);
      DbgCapture capture;
      for (const auto& frame : frames) {
        if (!AviAddFrame(7, const_cast<BYTE*>(frame.data()))) break;
        ++accepted;
      }
      EXPECT_EQ(capture.Text(), "Error writing frame\n");
      // Closed while the limit is still in force, so the index has to fit into the file without
      // room for another frame.
      EXPECT_EQ(AviClose(7), 1);
    }
    ASSERT_GT(accepted, 0);
    ASSERT_LT(accepted, 40);
    const std::vector<std::vector<BYTE>> stored(frames.begin(), frames.begin() + accepted);
    EXPECT_EQ(DecodeAviWithFrameReader(path).frames, stored) << limit;
    EXPECT_EQ(DecodeAviWithFfmpeg(path).frames, stored) << limit;
    std::ifstream file(path, std::ios::binary);
    // The parentheses around the first argument keep this from being read as a function
    // declaration.
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(bytes.find("idx1"), std::string::npos) << limit;
  }
}
