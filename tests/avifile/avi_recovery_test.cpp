// Files whose index is missing or damaged open by scanning their movi lists,
// with every complete frame they hold.
#include "avi_fixtures.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

using namespace avitest;

namespace {

constexpr int kWidth = 24, kHeight = 10;
const size_t kFrameBytes = Stride24(kWidth) * kHeight;

// Fatal failures end only this helper: callers wrap it in
// ASSERT_NO_FATAL_FAILURE, so that a file that does not open ends the test.
void ExpectFrames(const std::string& path, int count) {
  FrameReader reader(path);
  ASSERT_TRUE(reader.ok());
  ASSERT_EQ(reader.Length(), count);
  for (LONG i = 0; i < count; ++i) EXPECT_EQ(reader.Frame(i), TestPicture(kWidth, kHeight, i)) << "frame " << i;
  for (LONG i = 0; i < count; ++i) EXPECT_TRUE(AVIStreamIsKeyFrame(reader.Stream(), i));
}

// The offset of the chunk header of frame n in a file whose frames follow
// one another in one movi list.
int64_t FrameChunk(const Bytes& file, int n, size_t stride) {
  return FindChunk(file, "movi") + 4 + static_cast<int64_t>(n * stride);
}

}  // namespace

TEST(AviRecovery, FilesCutAfterCompleteFramesOpenWithThem) {
  TempDir dir;
  const std::string ours = dir.Path("ours.avi");
  WriteRgbAvi(ours, kWidth, kHeight, 10);
  const std::string theirs = dir.Path("theirs.avi");
  WriteWithFfmpeg(theirs, "rawvideo", kWidth, kHeight, 10);
  for (const std::string& source : {ours, theirs}) {
    const Bytes file = ReadFile(source);
    const size_t stride = 8 + kFrameBytes;
    for (int n : {0, 1, 6}) {
      // Cut in the middle of frame n's data, and right behind frame n-1.
      for (int64_t cut : {FrameChunk(file, n, stride) + 8 + 100, FrameChunk(file, n, stride)}) {
        const std::string path = dir.Path("cut.avi");
        WriteFile(path, Bytes(file.begin(), file.begin() + cut));
        SCOPED_TRACE(source + " cut at " + std::to_string(cut));
        ASSERT_NO_FATAL_FAILURE(ExpectFrames(path, n));
      }
    }
  }
}

TEST(AviRecovery, FilesWithoutTheirIndexOpenWithEveryFrame) {
  TempDir dir;
  const std::string path = dir.Path("noindex.avi");
  WriteRgbAvi(path, kWidth, kHeight, 7);
  Bytes file = ReadFile(path);
  // Without idx1 and without the OpenDML super index.
  const int64_t idx1 = FindChunk(file, "idx1");
  file.resize(static_cast<size_t>(idx1));
  std::memcpy(file.data() + FindChunk(file, "indx"), "JUNK", 4);
  WriteFile(path, file);
  ASSERT_NO_FATAL_FAILURE(ExpectFrames(path, 7));

  const std::string theirs = dir.Path("theirs.avi");
  WriteWithFfmpeg(theirs, "rawvideo", kWidth, kHeight, 7);
  file = ReadFile(theirs);
  file.resize(static_cast<size_t>(FindChunk(file, "idx1")));
  WriteFile(theirs, file);
  ASSERT_NO_FATAL_FAILURE(ExpectFrames(theirs, 7));
}

TEST(AviRecovery, DamagedIndexesAreRebuilt) {
  TempDir dir;
  const std::string path = dir.Path("damaged.avi");
  WriteRgbAvi(path, kWidth, kHeight, 5);
  Bytes file = ReadFile(path);
  std::memcpy(file.data() + FindChunk(file, "indx"), "JUNK", 4);
  // idx1 entries pointing past the file.
  const int64_t idx1 = FindChunk(file, "idx1");
  const DWORD wild = 0x7FFFFFF0;
  std::memcpy(file.data() + idx1 + 8 + 16 * 3 + 8, &wild, 4);
  WriteFile(path, file);
  ASSERT_NO_FATAL_FAILURE(ExpectFrames(path, 5));
}

// Bytes that are no chunk inside the movi list are stepped over: the frames
// behind them are found again.
TEST(AviRecovery, GarbageInsideMoviIsSkipped) {
  TempDir dir;
  const std::string path = dir.Path("garbage.avi");
  WriteRgbAvi(path, kWidth, kHeight, 6);
  Bytes file = ReadFile(path);
  file.resize(static_cast<size_t>(FindChunk(file, "idx1")));
  std::memcpy(file.data() + FindChunk(file, "indx"), "JUNK", 4);
  const int64_t second = FrameChunk(file, 2, 8 + kFrameBytes);
  std::memset(file.data() + second, 0xEE, 8);  // frame 2's header
  WriteFile(path, file);
  FrameReader reader(path);
  ASSERT_EQ(reader.Length(), 5);
  EXPECT_EQ(reader.Frame(1), TestPicture(kWidth, kHeight, 1));
  EXPECT_EQ(reader.Frame(2), TestPicture(kWidth, kHeight, 3));
  EXPECT_EQ(reader.Frame(4), TestPicture(kWidth, kHeight, 5));
}

// A recording whose writer process was killed: no idx1, no final headers,
// and yet every frame that AVIStreamWrite accepted is there.
TEST(AviRecovery, RecordingOfAKilledWriterOpensWithItsFrames) {
  TempDir dir;
  const std::string path = dir.Path("killed.avi");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    PAVIFILE file = nullptr;
    if (AVIFileOpenA(&file, path.c_str(), OF_CREATE | OF_WRITE, nullptr) != AVIERR_OK) _exit(1);
    AVISTREAMINFOA info = VideoInfo(kWidth, kHeight, 25);
    PAVISTREAM stream = nullptr;
    if (AVIFileCreateStreamA(file, &stream, &info) != AVIERR_OK) _exit(1);
    Bytes format = FormatBlock(DibHeader(kWidth, kHeight, 24));
    if (AVIStreamSetFormat(stream, 0, format.data(), static_cast<LONG>(format.size())) != AVIERR_OK) _exit(1);
    for (int i = 0; i < 9; ++i) {
      Bytes picture = TestPicture(kWidth, kHeight, i);
      if (AVIStreamWrite(stream, i, 1, picture.data(), static_cast<LONG>(picture.size()), AVIIF_KEYFRAME, nullptr,
                         nullptr) != AVIERR_OK)
        _exit(1);
    }
    raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer did not get to its end";
  ASSERT_NO_FATAL_FAILURE(ExpectFrames(path, 9));
  PAVIFILE file = nullptr;
  ASSERT_EQ(AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr), AVIERR_OK);
  AVIFILEINFOA info{};
  ASSERT_EQ(AVIFileInfoA(file, &info, sizeof(info)), AVIERR_OK);
  EXPECT_EQ(info.dwLength, 9u);
  AVIFileRelease(file);
}
