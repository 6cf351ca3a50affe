// Reading: file and stream information, formats, samples, key frames over
// each kind of index, and the error codes.
#include "avi_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <unistd.h>

using namespace avitest;

namespace {

// Keys at 0, 3 and 7 of ten uncompressed frames.
std::vector<Sample> KeyedSamples(std::vector<Bytes>* pictures) {
  // Each picture goes into the caller's vector as well as into its sample, so pictures[i] is what
  // frame i must read back as. That index only holds if the vector comes in empty.
  std::vector<Sample> samples;
  for (int i = 0; i < 10; ++i) {
    pictures->push_back(TestPicture(16, 8, i));
    samples.push_back({pictures->back(), i == 0 || i == 3 || i == 7});
  }
  return samples;
}

// The offset is meant to come straight from FindChunk. A negative one fails the assertion before
// anything is copied, but the assertion ends only this helper: the caller goes on with the bytes
// unchanged.
void Patch(Bytes* file, int64_t at, const char id[4]) {
  ASSERT_GE(at, 0);
  std::memcpy(file->data() + at, id, 4);
}

// The same file with its index read three ways.
enum class IndexKind { OpenDml, Idx1, Idx1Absolute };

// The file must hold both an indx and an idx1 chunk. OpenDml keeps it as written, Idx1 takes away
// only the super index, and Idx1Absolute also changes what the idx1 offsets count from.
void RewriteIndex(const std::string& path, IndexKind kind) {
  if (kind == IndexKind::OpenDml) return;
  Bytes file = ReadFile(path);
  // Only the id changes, not the length, so every size and offset in the file stays valid and
  // readers step over the chunk as padding.
  Patch(&file, FindChunk(file, "indx"), "JUNK");  // the OpenDML super index is gone
  if (kind == IndexKind::Idx1Absolute) {
    const int64_t movi = FindChunk(file, "movi");
    const int64_t idx1 = FindChunk(file, "idx1");
    DWORD size;
    std::memcpy(&size, file.data() + idx1 + 4, 4);
    // Entries are 16 bytes each and begin behind the 8-byte chunk header. With a size of 160, e
    // runs from idx1 + 8 to idx1 + 152, which is ten entries.
    for (int64_t e = idx1 + 8; e < idx1 + 8 + size; e += 16) {
      DWORD offset;
      std::memcpy(&offset, file.data() + e + 8, 4);
      // The offset was counted from the movi id and is now counted from the start of the file. The
      // first chunk, right behind the id, goes from 4 to movi + 4.
      offset += static_cast<DWORD>(movi);
      std::memcpy(file.data() + e + 8, &offset, 4);
    }
  }
  WriteFile(path, file);
}

class IndexKinds : public ::testing::TestWithParam<IndexKind> {};

}  // namespace

// The fields get unusual values, so that a default or a figure worked out from the frames cannot
// pass for the stored one. The steps share one open file and stream, and the release checks have
// to come last.
TEST(AviReader, FileAndStreamInformationComeFromTheHeaders) {
  TempDir dir;
  const std::string path = dir.Path("info.avi");
  AVISTREAMINFOA given = VideoInfo(320, 240, 30000, mmioFOURCC('a', 'b', 'c', 'd'));
  given.dwScale = 1001;
  given.dwQuality = 7500;
  given.dwSuggestedBufferSize = 300000;
  given.rcFrame = {2, 4, 318, 236};
  std::strcpy(given.szName, "camera one");
  std::vector<Sample> samples;
  for (int i = 0; i < 10; ++i) samples.push_back({TestPicture(320, 240, i), true});
  // The 40-byte bitmap header and four zero bytes make the 44 bytes that the size query below
  // expects.
  const Bytes format = FormatBlock(DibHeader(320, 240, 24), Bytes(4, 0));
  WriteAvi(path, given, format, samples);

  PAVIFILE file = nullptr;
  ASSERT_EQ(AVIFileOpenA(&file, path.c_str(), OF_READ | OF_SHARE_DENY_WRITE, nullptr), AVIERR_OK);
  AVIFILEINFOA fi;
  // A field that AVIFileInfoA leaves unwritten keeps this pattern and fails its check; in a zeroed
  // struct, dwEditCount would pass without being set.
  std::memset(&fi, 0xCD, sizeof(fi));
  ASSERT_EQ(AVIFileInfoA(file, &fi, sizeof(fi)), AVIERR_OK);
  EXPECT_EQ(fi.dwStreams, 1u);
  EXPECT_EQ(fi.dwWidth, 320u);
  EXPECT_EQ(fi.dwHeight, 240u);
  EXPECT_EQ(fi.dwScale, 1001u);
  EXPECT_EQ(fi.dwRate, 30000u);
  EXPECT_EQ(fi.dwLength, 10u);
  EXPECT_EQ(fi.dwSuggestedBufferSize, 300000u);
  EXPECT_EQ(fi.dwFlags & AVIFILEINFO_HASINDEX, AVIFILEINFO_HASINDEX);
  EXPECT_EQ(fi.dwCaps, AVIFILECAPS_CANREAD);
  EXPECT_EQ(fi.dwEditCount, 0u);
  // 230400 bytes a frame at 30000/1001 frames per second.
  EXPECT_NEAR(fi.dwMaxBytesPerSec, 230400.0 * 30000 / 1001, 2.0);
  EXPECT_STREQ(fi.szFileType, "AVI");

  PAVISTREAM stream = nullptr;
  ASSERT_EQ(AVIFileGetStream(file, &stream, streamtypeVIDEO, 0), AVIERR_OK);
  AVISTREAMINFOA si{};
  ASSERT_EQ(AVIStreamInfoA(stream, &si, sizeof(si)), AVIERR_OK);
  EXPECT_EQ(si.fccType, streamtypeVIDEO);
  EXPECT_EQ(si.fccHandler, given.fccHandler);
  EXPECT_EQ(si.dwScale, 1001u);
  EXPECT_EQ(si.dwRate, 30000u);
  EXPECT_EQ(si.dwQuality, 7500u);
  EXPECT_EQ(si.dwSuggestedBufferSize, 300000u);
  EXPECT_EQ(si.dwLength, 10u);
  EXPECT_EQ(si.rcFrame.left, 2);
  EXPECT_EQ(si.rcFrame.top, 4);
  EXPECT_EQ(si.rcFrame.right, 318);
  EXPECT_EQ(si.rcFrame.bottom, 236);
  EXPECT_STREQ(si.szName, "camera one");
  EXPECT_EQ(AVIStreamLength(stream), 10);
  EXPECT_EQ(AVIStreamStart(stream), 0);

  LONG size = 0;
  ASSERT_EQ(AVIStreamReadFormat(stream, 0, nullptr, &size), AVIERR_OK);
  ASSERT_EQ(size, 44);
  Bytes read(44);
  // The size goes in as the room in the buffer and comes out as the bytes copied, so the 44 from
  // the query serves as the capacity here.
  ASSERT_EQ(AVIStreamReadFormat(stream, 0, read.data(), &size), AVIERR_OK);
  EXPECT_EQ(read, format);
  size = 40;  // a shorter buffer gets the start of the block
  ASSERT_EQ(AVIStreamReadFormat(stream, 0, read.data(), &size), AVIERR_OK);
  EXPECT_EQ(size, 40);

  // Samples: size query, a buffer too small, the bytes, past the end.
  LONG bytes = 0, count = 0;
  ASSERT_EQ(AVIStreamRead(stream, 9, 1, nullptr, 0, &bytes, &count), AVIERR_OK);
  EXPECT_EQ(bytes, 230400);
  Bytes sample(230400);
  EXPECT_EQ(AVIStreamRead(stream, 9, 1, sample.data(), 1000, &bytes, &count), AVIERR_BUFFERTOOSMALL);
  ASSERT_EQ(AVIStreamRead(stream, 9, 1, sample.data(), 230400, &bytes, &count), AVIERR_OK);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(sample, samples[9].data);
  EXPECT_EQ(AVIStreamRead(stream, 10, 1, sample.data(), 230400, &bytes, &count), AVIERR_NODATA);
  EXPECT_EQ(AVIStreamRead(stream, -1, 1, sample.data(), 230400, &bytes, &count), AVIERR_NODATA);

  // Starting from a pointer that is not null shows that the failing call itself clears it.
  PAVISTREAM missing = reinterpret_cast<PAVISTREAM>(1);
  EXPECT_EQ(AVIFileGetStream(file, &missing, streamtypeAUDIO, 0), AVIERR_NODATA);
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(AVIFileGetStream(file, &missing, streamtypeVIDEO, 1), AVIERR_NODATA);
  PAVISTREAM created = nullptr;
  EXPECT_EQ(AVIFileCreateStreamA(file, &created, &given), AVIERR_READONLY);
  EXPECT_EQ(AVIStreamWrite(stream, 10, 1, sample.data(), 10, 0, nullptr, nullptr), AVIERR_READONLY);

  // The stream keeps the file open after the file's own release.
  EXPECT_EQ(AVIFileRelease(file), 1u);
  ASSERT_EQ(AVIStreamRead(stream, 0, 1, sample.data(), 230400, &bytes, &count), AVIERR_OK);
  EXPECT_EQ(sample, samples[0].data);
  // This was the last reference, so the count reaches 0 and neither pointer may be used
  // afterwards.
  EXPECT_EQ(AVIStreamRelease(stream), 0u);
}

TEST_P(IndexKinds, FramesAndKeyFramesAreRead) {
  TempDir dir;
  const std::string path = dir.Path("keys.avi");
  std::vector<Bytes> pictures;
  WriteAvi(path, VideoInfo(16, 8, 25), FormatBlock(DibHeader(16, 8, 24)), KeyedSamples(&pictures));
  RewriteIndex(path, GetParam());

  PAVIFILE file = nullptr;
  ASSERT_EQ(AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr), AVIERR_OK);
  PAVISTREAM stream = nullptr;
  // A type of 0 asks for a stream of any type, here the only one.
  ASSERT_EQ(AVIFileGetStream(file, &stream, 0, 0), AVIERR_OK);
  ASSERT_EQ(AVIStreamLength(stream), 10);
  for (LONG i = 0; i < 10; ++i) {
    Bytes sample(pictures[0].size());
    LONG bytes = 0;
    ASSERT_EQ(AVIStreamRead(stream, i, 1, sample.data(), static_cast<LONG>(sample.size()), &bytes, nullptr),
              AVIERR_OK);
    EXPECT_EQ(sample, pictures[static_cast<size_t>(i)]) << "frame " << i;
    EXPECT_EQ(AVIStreamIsKeyFrame(stream, i), i == 0 || i == 3 || i == 7) << "frame " << i;
  }
  // The search includes its starting frame: from 6 it goes back over 5 and 4 to 3, and from 4 it
  // goes on to 7. After 8 there is no key frame, which gives -1.
  EXPECT_EQ(AVIStreamFindSample(stream, 6, FIND_PREV | FIND_KEY), 3);
  EXPECT_EQ(AVIStreamFindSample(stream, 4, FIND_NEXT | FIND_KEY), 7);
  EXPECT_EQ(AVIStreamFindSample(stream, 8, FIND_NEXT | FIND_KEY), -1);
  // Frame 3 is a key frame itself but is not the answer: these two calls look strictly before and
  // strictly after the position.
  EXPECT_EQ(AVIStreamPrevKeyFrame(stream, 3), 0);
  EXPECT_EQ(AVIStreamNextKeyFrame(stream, 3), 7);
  EXPECT_EQ(AVIStreamFindSample(stream, 25, FIND_PREV | FIND_KEY), 7) << "past the end searches from the last";
  AVIStreamRelease(stream);
  AVIFileRelease(file);
}

INSTANTIATE_TEST_SUITE_P(AviReader, IndexKinds,
                         ::testing::Values(IndexKind::OpenDml, IndexKind::Idx1, IndexKind::Idx1Absolute));

TEST(AviReader, OpenFailuresGiveTheirCodes) {
  TempDir dir;
  const std::string wave = dir.Path("sound.wav");
  WriteFile(wave, Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'});
  const std::string text = dir.Path("notes.avi");
  WriteFile(text, Bytes(100, 'x'));
  const std::string empty = dir.Path("empty.avi");
  WriteFile(empty, {});
  const std::string headless = dir.Path("headless.avi");
  // A well-formed RIFF AVI file with no header list: its size of 16 covers the form type, the JUNK
  // header and four bytes of data.
  WriteFile(headless, Bytes{'R', 'I', 'F', 'F', 16, 0, 0, 0, 'A', 'V', 'I', ' ', 'J', 'U', 'N', 'K', 4, 0, 0, 0, 0, 0, 0, 0});

  // A header list too short to hold even its type.
  const std::string shortList = dir.Path("short.avi");
  WriteFile(shortList, Bytes{'R', 'I', 'F', 'F', 16, 0, 0, 0, 'A', 'V', 'I', ' ', 'L', 'I', 'S', 'T', 2, 0, 0, 0, 'h', 'd', 'r', 'l'});

  struct Case {
    std::string path;
    UINT mode;
    HRESULT expected;
  };
  // What cannot be opened gives FILEOPEN, a file without a single byte FILEREAD, and content that
  // is no usable AVI BADFORMAT. The last case asks to write to an existing file without OF_CREATE.
  const Case cases[] = {
      {dir.Path("missing.avi"), OF_READ, AVIERR_FILEOPEN},
      {dir.Path(""), OF_READ, AVIERR_FILEOPEN},  // a directory
      {empty, OF_READ, AVIERR_FILEREAD},
      {wave, OF_READ, AVIERR_BADFORMAT},
      {text, OF_READ, AVIERR_BADFORMAT},
      {headless, OF_READ, AVIERR_BADFORMAT},
      {shortList, OF_READ, AVIERR_BADFORMAT},
      {dir.Path("no/such/dir/out.avi"), OF_CREATE | OF_WRITE, AVIERR_FILEOPEN},
      {text, OF_WRITE, AVIERR_UNSUPPORTED},
  };
  for (const Case& c : cases) {
    PAVIFILE file = reinterpret_cast<PAVIFILE>(1);
    EXPECT_EQ(AVIFileOpenA(&file, c.path.c_str(), c.mode, nullptr), c.expected) << c.path;
    EXPECT_EQ(file, nullptr) << c.path;
  }
  CLSID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  PAVIFILE file = nullptr;
  // The same file without a handler gives BADFORMAT above, so the unknown class is reported ahead
  // of the bad content.
  EXPECT_EQ(AVIFileOpenA(&file, text.c_str(), OF_READ, &other), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(AVIFileOpenA(nullptr, text.c_str(), OF_READ, nullptr), AVIERR_BADPARAM);
  EXPECT_EQ(AVIFileInfoA(nullptr, nullptr, 0), AVIERR_BADPARAM);
  // The return value is a length and not an error code, so -1 stands for the failure.
  EXPECT_EQ(AVIStreamLength(nullptr), -1);
}

// Damage anywhere in a file gives an error code or a file that opens with
// at most the frames it had, and every frame that can be read is read
// without harm.
TEST(AviReader, DamagedFilesFailCleanlyOrOpen) {
  TempDir dir;
  const std::string good = dir.Path("good.avi");
  // The file has sound as well, so damage can hit the headers of two streams.
  WriteWithFfmpeg(good, "mjpeg", 32, 16, 4, true);
  const Bytes original = ReadFile(good);
  const std::string damaged = dir.Path("damaged.avi");
  int opened = 0, refused = 0;
  // An assertion that fails in here ends only the check of this one variant; the loops below go on
  // to the next.
  auto check = [&](const Bytes& bytes) {
    WriteFile(damaged, bytes);
    PAVIFILE file = nullptr;
    const HRESULT hr = AVIFileOpenA(&file, damaged.c_str(), OF_READ, nullptr);
    if (hr != AVIERR_OK) {
      EXPECT_TRUE(hr == AVIERR_BADFORMAT || hr == AVIERR_FILEREAD) << std::hex << hr;
      ++refused;
      return;
    }
    ++opened;
    AVIFILEINFOA info;
    EXPECT_EQ(AVIFileInfoA(file, &info, sizeof(info)), AVIERR_OK);
    for (LONG s = 0; s < static_cast<LONG>(info.dwStreams); ++s) {
      PAVISTREAM stream = nullptr;
      ASSERT_EQ(AVIFileGetStream(file, &stream, 0, s), AVIERR_OK);
      // Audio lengths count samples, 1920 for each of the four frames, so the limit is 7680. The
      // video stream, with four frames at most, falls under the same limit.
      EXPECT_LE(AVIStreamLength(stream), 4 * 1920);
      // A null here is accepted, since audio or a damaged format may give no decoder. The frames'
      // results are ignored too: the loop only has to get through them all.
      if (PGETFRAME frames = AVIStreamGetFrameOpen(stream, nullptr)) {
        for (LONG i = 0; i < AVIStreamLength(stream); ++i) AVIStreamGetFrame(frames, i);
        AVIStreamGetFrameClose(frames);
      }
      AVIStreamRelease(stream);
    }
    AVIFileRelease(file);
  };
  // Cut at many lengths, and every size-like DWORD of the headers set to
  // values that run past the file or wrap.
  for (size_t length = 0; length < original.size(); length += 97) check(Bytes(original.begin(), original.begin() + length));
  const size_t headerEnd = static_cast<size_t>(FindChunk(original, "movi"));
  // The sweep starts behind the RIFF id and changes one DWORD at a time, so ids and plain header
  // fields are hit as well as sizes. 0x7FFFFFFF is the largest LONG, and 0xFFFFFFF0 wraps to 0
  // once 16 is added in 32 bits.
  for (size_t at = 4; at + 4 <= std::min<size_t>(headerEnd, 1024); at += 4)
    for (DWORD value : {0u, 1u, 0x7FFFFFFFu, 0xFFFFFFF0u}) {
      Bytes bytes = original;
      std::memcpy(bytes.data() + at, &value, 4);
      check(bytes);
    }
  // Both outcomes must occur, or the loops would have tested only one of the two paths.
  EXPECT_GT(opened, 0);
  EXPECT_GT(refused, 0);
}

// A chunk whose size field says more than a LONG counts (damage in a file
// over 2 GiB) is refused, not read into a buffer sized by a negative count.
// The file is sparse: the chunk's bytes are a hole.
TEST(AviReader, ChunksLargerThanALongAreNotRead) {
  TempDir dir;
  const std::string path = dir.Path("huge.avi");
  WriteRgbAvi(path, 16, 8, 1);
  Bytes bytes = ReadFile(path);
  const int64_t movi = FindChunk(bytes, "movi");
  ASSERT_GT(movi, 0);
  const int64_t chunk = movi + 4;  // the frame
  ASSERT_EQ(std::memcmp(bytes.data() + chunk, "00db", 4), 0);
  // Lists with placeholder sizes reach to the file's end, as an unfinished
  // recording's do, so the reader scans for the chunk.
  const DWORD placeholder = 0, huge = 0x90000000u;
  std::memcpy(bytes.data() + 4, &placeholder, 4);
  std::memcpy(bytes.data() + movi - 4, &placeholder, 4);
  std::memcpy(bytes.data() + chunk + 4, &huge, 4);
  // The file now ends right behind the chunk's header, which drops the picture and the idx1 chunk.
  bytes.resize(static_cast<size_t>(chunk) + 8);
  WriteFile(path, bytes);
  // Growing the file to exactly the chunk's end makes the claimed size true, so the chunk cannot
  // be refused for running past the file. The sum is taken in 64 bits because chunk is an int64_t.
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(chunk + 8 + huge)), 0);

  PAVIFILE file = nullptr;
  ASSERT_EQ(AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr), AVIERR_OK);
  PAVISTREAM stream = nullptr;
  ASSERT_EQ(AVIFileGetStream(file, &stream, streamtypeVIDEO, 0), AVIERR_OK);
  // The chunk still counts as a frame; only reading it fails.
  ASSERT_EQ(AVIStreamLength(stream), 1);
  Bytes buffer(16);
  // Starting at 1 shows that the failing read sets the count to 0 itself.
  LONG bytesRead = 1;
  EXPECT_NE(AVIStreamRead(stream, 0, 1, buffer.data(), static_cast<LONG>(buffer.size()), &bytesRead, nullptr),
            AVIERR_OK);
  EXPECT_EQ(bytesRead, 0);
  // The stream's format is intact, so the decoder opens and the failure shows only as a null
  // frame.
  PGETFRAME frames = AVIStreamGetFrameOpen(stream, nullptr);
  ASSERT_NE(frames, nullptr);
  EXPECT_EQ(AVIStreamGetFrame(frames, 0), nullptr);
  AVIStreamGetFrameClose(frames);
  AVIStreamRelease(stream);
  AVIFileRelease(file);
}
