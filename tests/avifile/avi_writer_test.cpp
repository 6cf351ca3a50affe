// Writing: the headers hold what was given, samples reach the file as they
// are written, refused writes leave the file consistent.
#include "avi_fixtures.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/resource.h>

using namespace avitest;

// FindChunk gives the offset of a chunk's four-character id, so its size is read at +4 and its
// body starts at +8. The checks below read raw file bytes at those offsets rather than going back
// through a reader, which might share a mistake with the writer.
TEST(AviWriter, StreamHeaderAndFormatAreWrittenAsGiven) {
  TempDir dir;
  const std::string path = dir.Path("given.avi");
  AVISTREAMINFOA given = VideoInfo(321, 240, 25, mmioFOURCC('M', 'J', 'P', 'G'));
  given.dwQuality = 8000;
  given.dwSuggestedBufferSize = 231360;
  given.rcFrame = {0, 0, 321, 240};
  BITMAPINFOHEADER header = DibHeader(321, 240, 24, mmioFOURCC('M', 'J', 'P', 'G'));
  // Four bytes follow the 40-byte header, so strf must come out 44 bytes long; a writer that
  // stored just the BITMAPINFOHEADER would fail here.
  const Bytes format = FormatBlock(header, Bytes(4, 0));
  WriteAvi(path, given, format, {{Bytes(1000, 7), true}, {Bytes(999, 8), false}});

  const Bytes file = ReadFile(path);
  const int64_t strh = FindChunk(file, "strh");
  ASSERT_GT(strh, 0);
  EXPECT_EQ(At<DWORD>(file, strh + 4), 56u);
  EXPECT_EQ(At<DWORD>(file, strh + 8), streamtypeVIDEO);
  EXPECT_EQ(At<DWORD>(file, strh + 12), mmioFOURCC('M', 'J', 'P', 'G'));
  EXPECT_EQ(At<DWORD>(file, strh + 8 + 20), 1u);     // dwScale
  EXPECT_EQ(At<DWORD>(file, strh + 8 + 24), 25u);    // dwRate
  EXPECT_EQ(At<DWORD>(file, strh + 8 + 32), 2u);     // dwLength
  EXPECT_EQ(At<DWORD>(file, strh + 8 + 36), 231360u);  // dwSuggestedBufferSize
  EXPECT_EQ(At<DWORD>(file, strh + 8 + 40), 8000u);  // dwQuality
  // In the file rcFrame is four 16-bit values, not the 32-bit LONGs of AVISTREAMINFOA. It starts
  // at offset 48 of the body, which puts right at 52, bottom at 54 and the end at 56, the chunk
  // size checked above.
  EXPECT_EQ(At<int16_t>(file, strh + 8 + 52), 321);  // rcFrame.right
  EXPECT_EQ(At<int16_t>(file, strh + 8 + 54), 240);  // rcFrame.bottom
  const int64_t strf = FindChunk(file, "strf");
  ASSERT_EQ(At<DWORD>(file, strf + 4), 44u);
  EXPECT_EQ(Bytes(file.begin() + strf + 8, file.begin() + strf + 52), format);
  const int64_t avih = FindChunk(file, "avih");
  // One second divided by the rate: 1000000 / 25 = 40000.
  EXPECT_EQ(At<DWORD>(file, avih + 8), 40000u);      // microseconds per frame
  EXPECT_EQ(At<DWORD>(file, avih + 8 + 16), 2u);     // total frames
  EXPECT_EQ(At<DWORD>(file, avih + 8 + 32), 321u);   // width
  EXPECT_EQ(At<DWORD>(file, avih + 8 + 36), 240u);   // height
  // Compressed samples go in "00dc" chunks, flagged in idx1 as given.
  const int64_t idx1 = FindChunk(file, "idx1");
  // Two entries of 16 bytes, each holding id, flags, offset and size. The first starts at idx1 +
  // 8, the second at idx1 + 24.
  ASSERT_EQ(At<DWORD>(file, idx1 + 4), 32u);
  EXPECT_EQ(At<DWORD>(file, idx1 + 8), mmioFOURCC('0', '0', 'd', 'c'));
  EXPECT_EQ(At<DWORD>(file, idx1 + 12), AVIIF_KEYFRAME);
  EXPECT_EQ(At<DWORD>(file, idx1 + 24 + 4), 0u);
  // The second sample has an odd size; the index gives its 999 bytes without the pad byte that
  // follows it in the file.
  EXPECT_EQ(At<DWORD>(file, idx1 + 24 + 12), 999u);
  // A RIFF size leaves out the 8 bytes of its own id and size field.
  EXPECT_EQ(At<DWORD>(file, 4) + 8, file.size()) << "the RIFF size covers the file";
}

// A suggested buffer size below the largest sample (a compressed frame
// larger than the picture it codes) is raised to it: readers size their
// sample buffers from it.
TEST(AviWriter, SuggestedBufferSizeHoldsTheLargestSample) {
  TempDir dir;
  const std::string path = dir.Path("suggested.avi");
  AVISTREAMINFOA given = VideoInfo(16, 16, 25, mmioFOURCC('M', 'J', 'P', 'G'));
  // 768 is 16 * 16 * 3, one uncompressed picture. The largest sample below is the middle one, so
  // taking the first or the last size would not give 901 either.
  given.dwSuggestedBufferSize = 768;
  WriteAvi(path, given, FormatBlock(DibHeader(16, 16, 24, mmioFOURCC('M', 'J', 'P', 'G'))),
           {{Bytes(500, 1), true}, {Bytes(901, 2), true}, {Bytes(700, 3), true}});
  const Bytes file = ReadFile(path);
  EXPECT_EQ(At<DWORD>(file, FindChunk(file, "strh") + 8 + 36), 901u);
  EXPECT_EQ(At<DWORD>(file, FindChunk(file, "avih") + 8 + 28), 901u);
}

TEST(AviWriter, SamplesReachTheFileAsTheyAreWritten) {
  TempDir dir;
  const std::string path = dir.Path("live.avi");
  Recording recording(path, 32, 16);
  PAVISTREAM stream = recording.stream();
  ASSERT_NE(stream, nullptr);
  for (int i = 0; i < 3; ++i) {
    LONG samples = 0, bytes = 0;
    ASSERT_EQ(recording.Write(i, &samples, &bytes), AVIERR_OK);
    EXPECT_EQ(samples, 1);
    EXPECT_EQ(bytes, 32 * 16 * 3);
  }
  AVISTREAMINFOA info = VideoInfo(32, 16, 25);
  Bytes format = FormatBlock(DibHeader(32, 16, 24));
  EXPECT_EQ(AVIStreamLength(stream), 3);
  // The format is fixed once samples are written; positions only append.
  EXPECT_EQ(AVIStreamSetFormat(stream, 0, format.data(), static_cast<LONG>(format.size())), AVIERR_OK);
  // Byte 4 is the low byte of biWidth, so the width turns from 32 into 99.
  format[4] = 99;
  EXPECT_EQ(AVIStreamSetFormat(stream, 0, format.data(), static_cast<LONG>(format.size())), AVIERR_UNSUPPORTED);
  Bytes picture = TestPicture(32, 16, 3);
  // Three samples are written, so the next position is 3; 7 would leave a gap.
  EXPECT_EQ(AVIStreamWrite(stream, 7, 1, picture.data(), static_cast<LONG>(picture.size()), 0, nullptr, nullptr),
            AVIERR_BADPARAM);
  PAVISTREAM late = nullptr;
  EXPECT_EQ(AVIFileCreateStreamA(recording.file(), &late, &info), AVIERR_UNSUPPORTED);

  // Another reader of the unfinished file already finds the three frames.
  {
    // The recording is still open here, so these frames must be found without anything that Finish
    // adds.
    FrameReader reader(path);
    ASSERT_TRUE(reader.ok());
    ASSERT_EQ(reader.Length(), 3);
    EXPECT_EQ(reader.Frame(2), TestPicture(32, 16, 2));
  }
  recording.Finish();
  FrameReader finished(path);
  EXPECT_EQ(finished.Length(), 3);
}

TEST(AviWriter, AnExistingFileIsReplaced) {
  TempDir dir;
  const std::string path = dir.Path("again.avi");
  WriteRgbAvi(path, 16, 16, 5);
  // The second file is shorter than the first, so frames left over from the old one would show in
  // the length.
  WriteRgbAvi(path, 16, 16, 2);
  FrameReader reader(path);
  EXPECT_EQ(reader.Length(), 2);
}

// A write that the file system refuses fails with AVIERR_FILEWRITE, leaves
// no partial chunk and does not take the position: the same position can be
// written again.
TEST(AviWriter, RefusedWriteKeepsTheFileConsistent) {
  TempDir dir;
  const std::string path = dir.Path("full.avi");
  // Passing the file size limit raises SIGXFSZ, which by default ends the process. Ignored, it
  // lets the write return an error that the writer can report.
  signal(SIGXFSZ, SIG_IGN);
  Recording recording(path, 64, 64);
  PAVISTREAM stream = recording.stream();
  ASSERT_NE(stream, nullptr);
  const auto size = static_cast<LONG>(TestPicture(64, 64, 0).size());
  ASSERT_EQ(recording.Write(0), AVIERR_OK);

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const off_t now = static_cast<off_t>(ReadFile(path).size());
  // Copying the saved limits keeps the hard one, so the soft limit can be raised again afterwards.
  rlimit limited = saved;
  // A picture is 64 * 64 * 3 = 12288 bytes and 6144 more are allowed, so the write breaks off
  // inside the chunk instead of failing before its first byte.
  limited.rlim_cur = static_cast<rlim_t>(now + size / 2);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  EXPECT_EQ(recording.Write(1), AVIERR_FILEWRITE);
  EXPECT_EQ(static_cast<off_t>(ReadFile(path).size()), now) << "the partial chunk is taken back";
  // The limit holds for the whole process and must be lifted before the file can grow again, for
  // the repeated write and for Finish.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  EXPECT_EQ(AVIStreamLength(stream), 1);
  // Positions just append, so position 1 is accepted here because the failed write did not count.
  ASSERT_EQ(recording.Write(1), AVIERR_OK);
  recording.Finish();

  FrameReader reader(path);
  ASSERT_EQ(reader.Length(), 2);
  EXPECT_EQ(reader.Frame(0), TestPicture(64, 64, 0));
  EXPECT_EQ(reader.Frame(1), TestPicture(64, 64, 1));
}

// A stream with a sample size (PCM audio) beside the video: chunks of many
// samples, read back across chunk boundaries.
TEST(AviWriter, AudioSamplesAreCountedBySampleSize) {
  TempDir dir;
  const std::string path = dir.Path("av.avi");
  PAVIFILE file = nullptr;
  ASSERT_EQ(AVIFileOpenA(&file, path.c_str(), OF_CREATE | OF_WRITE, nullptr), AVIERR_OK);
  AVISTREAMINFOA videoInfo = VideoInfo(16, 16, 25);
  AVISTREAMINFOA audioInfo{};
  audioInfo.fccType = streamtypeAUDIO;
  audioInfo.dwScale = 4;
  // Rate over scale is 32000 / 4 = 8000 samples a second, each of 4 bytes.
  audioInfo.dwRate = 4 * 8000;
  audioInfo.dwSampleSize = 4;
  PAVISTREAM video = nullptr, audio = nullptr;
  ASSERT_EQ(AVIFileCreateStreamA(file, &video, &videoInfo), AVIERR_OK);
  // Both streams are created before the first sample, since a file that already holds samples
  // refuses new ones.
  ASSERT_EQ(AVIFileCreateStreamA(file, &audio, &audioInfo), AVIERR_OK);
  Bytes format = FormatBlock(DibHeader(16, 16, 24));
  ASSERT_EQ(AVIStreamSetFormat(video, 0, format.data(), static_cast<LONG>(format.size())), AVIERR_OK);
  Bytes wave{1, 0, 2, 0, 0x40, 0x1F, 0, 0, 0, 0x7D, 0, 0, 4, 0, 16, 0};
  ASSERT_EQ(AVIStreamSetFormat(audio, 0, wave.data(), static_cast<LONG>(wave.size())), AVIERR_OK);
  Bytes allSound;
  for (int i = 0; i < 4; ++i) {
    Bytes picture = TestPicture(16, 16, i);
    ASSERT_EQ(AVIStreamWrite(video, i, 1, picture.data(), static_cast<LONG>(picture.size()), AVIIF_KEYFRAME,
                             nullptr, nullptr),
              AVIERR_OK);
    // 320 samples are 1/25 second at 8000 a second, the sound of one video frame.
    Bytes sound(320 * 4);
    // The i * 31 term shifts the pattern from chunk to chunk, so a read that takes bytes from the
    // wrong chunk shows up.
    for (size_t b = 0; b < sound.size(); ++b) sound[b] = static_cast<uint8_t>(i * 31 + b);
    LONG samples = 0;
    // Position -1 appends after the stream's last sample.
    ASSERT_EQ(AVIStreamWrite(audio, -1, 320, sound.data(), static_cast<LONG>(sound.size()), AVIIF_KEYFRAME,
                             &samples, nullptr),
              AVIERR_OK);
    EXPECT_EQ(samples, 320);
    allSound.insert(allSound.end(), sound.begin(), sound.end());
  }
  AVIStreamRelease(video);
  AVIStreamRelease(audio);
  AVIFileRelease(file);

  ASSERT_EQ(AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr), AVIERR_OK);
  ASSERT_EQ(AVIFileGetStream(file, &audio, streamtypeAUDIO, 0), AVIERR_OK);
  EXPECT_EQ(AVIStreamLength(audio), 1280);
  Bytes read(500 * 4);
  LONG bytes = 0, samples = 0;
  // Samples 300 to 799 span three chunks of 320: 20 from the first, 320 from the second and 160
  // from the third.
  ASSERT_EQ(AVIStreamRead(audio, 300, 500, read.data(), static_cast<LONG>(read.size()), &bytes, &samples),
            AVIERR_OK);
  EXPECT_EQ(samples, 500);
  // In bytes, 300 * 4 = 1200 is the start and 500 * 4 = 2000 the length.
  EXPECT_EQ(read, Bytes(allSound.begin() + 1200, allSound.begin() + 1200 + 2000));
  // Of the 500 samples asked for, 1280 - 1200 = 80 remain; a read cut short by the end still
  // succeeds.
  ASSERT_EQ(AVIStreamRead(audio, 1200, 500, read.data(), static_cast<LONG>(read.size()), &bytes, &samples),
            AVIERR_OK);
  EXPECT_EQ(samples, 80) << "the stream ends";
  AVIStreamRelease(audio);
  AVIFileRelease(file);
}
