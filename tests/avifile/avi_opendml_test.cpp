// A recording past 1 GiB: the writer goes on in OpenDML RIFF AVIX lists and
// both our reader and FFmpeg read every frame.
#include "avi_fixtures.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstring>

using namespace avitest;

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kFrames = 200;  // 6 220 800 bytes each: 1.24 GB

// A frame's number is written into its first and last bytes.
Bytes& Stamp(Bytes* picture, int frame) {
  std::memcpy(picture->data(), &frame, sizeof(frame));
  std::memcpy(picture->data() + picture->size() - sizeof(frame), &frame, sizeof(frame));
  return *picture;
}

int StampOf(const Bytes& bits) {
  int first = -1, last = -2;
  if (bits.size() < 8) return -1;
  std::memcpy(&first, bits.data(), sizeof(first));
  std::memcpy(&last, bits.data() + bits.size() - sizeof(last), sizeof(last));
  return first == last ? first : -1;
}

}  // namespace

TEST(AviOpenDml, RecordingPastOneGibIsReadBack) {
  TempDir dir;
  const std::string path = dir.Path("long.avi");
  {
    PAVIFILE file = nullptr;
    ASSERT_EQ(AVIFileOpenA(&file, path.c_str(), OF_CREATE | OF_WRITE, nullptr), AVIERR_OK);
    AVISTREAMINFOA info = VideoInfo(kWidth, kHeight, 25);
    PAVISTREAM stream = nullptr;
    ASSERT_EQ(AVIFileCreateStreamA(file, &stream, &info), AVIERR_OK);
    Bytes format = FormatBlock(DibHeader(kWidth, kHeight, 24));
    ASSERT_EQ(AVIStreamSetFormat(stream, 0, format.data(), static_cast<LONG>(format.size())), AVIERR_OK);
    Bytes picture = TestPicture(kWidth, kHeight, 0);
    for (int i = 0; i < kFrames; ++i)
      ASSERT_EQ(AVIStreamWrite(stream, i, 1, Stamp(&picture, i).data(), static_cast<LONG>(picture.size()),
                               AVIIF_KEYFRAME, nullptr, nullptr),
                AVIERR_OK);
    AVIStreamRelease(stream);
    AVIFileRelease(file);
  }

  // The layout: a first RIFF below 1 GiB, then RIFF AVIX; dmlh counts every
  // frame, avih the first RIFF's.
  FILE* raw = fopen(path.c_str(), "rb");
  ASSERT_NE(raw, nullptr);
  Bytes head(64 * 1024);
  ASSERT_EQ(fread(head.data(), 1, head.size(), raw), head.size());
  const auto firstRiff = At<DWORD>(head, 4);
  EXPECT_LT(uint64_t{firstRiff} + 8, uint64_t{1} << 30);
  char next[12];
  ASSERT_EQ(fseeko(raw, static_cast<off_t>(firstRiff) + 8, SEEK_SET), 0);
  ASSERT_EQ(fread(next, 1, sizeof(next), raw), sizeof(next));
  EXPECT_EQ(std::memcmp(next, "RIFF", 4), 0);
  EXPECT_EQ(std::memcmp(next + 8, "AVIX", 4), 0);
  fseeko(raw, 0, SEEK_END);
  EXPECT_GT(ftello(raw), off_t{1} << 30);
  fclose(raw);
  const int64_t dmlh = FindChunk(head, "dmlh");
  EXPECT_EQ(At<DWORD>(head, static_cast<size_t>(dmlh) + 8), static_cast<DWORD>(kFrames));
  const auto firstRiffFrames = At<DWORD>(head, static_cast<size_t>(FindChunk(head, "avih")) + 8 + 16);
  EXPECT_GT(firstRiffFrames, 100u);
  EXPECT_LT(firstRiffFrames, static_cast<DWORD>(kFrames));

  {
    FrameReader reader(path);
    ASSERT_TRUE(reader.ok());
    ASSERT_EQ(reader.Length(), kFrames);
    PAVIFILE file = nullptr;
    ASSERT_EQ(AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr), AVIERR_OK);
    AVIFILEINFOA info{};
    ASSERT_EQ(AVIFileInfoA(file, &info, sizeof(info)), AVIERR_OK);
    EXPECT_EQ(info.dwLength, static_cast<DWORD>(kFrames));
    AVIFileRelease(file);
    for (LONG i : {LONG{0}, LONG(firstRiffFrames) - 1, LONG(firstRiffFrames), LONG{kFrames} - 1})
      EXPECT_EQ(StampOf(reader.Frame(i)), i);
    Bytes expected = TestPicture(kWidth, kHeight, 0);
    EXPECT_EQ(reader.Frame(kFrames - 1), Stamp(&expected, kFrames - 1));
  }

  // FFmpeg finds every frame, the last one intact.
  AVFormatContext* in = nullptr;
  ASSERT_EQ(avformat_open_input(&in, path.c_str(), nullptr, nullptr), 0);
  AVPacket* packet = av_packet_alloc();
  int packets = 0;
  int lastStamp = -1;
  while (av_read_frame(in, packet) >= 0) {
    ++packets;
    lastStamp = StampOf(Bytes(packet->data, packet->data + packet->size));
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&in);
  EXPECT_EQ(packets, kFrames);
  EXPECT_EQ(lastStamp, kFrames - 1);

  // A super index that misses the last RIFF (headers of a recording that
  // ended early) is not trusted: the file is scanned.
  {
    const int64_t indx = FindChunk(head, "indx");
    const DWORD inUse = At<DWORD>(head, static_cast<size_t>(indx) + 8 + 4);
    ASSERT_EQ(inUse, 2u) << "one standard index per RIFF";
    FILE* patched = fopen(path.c_str(), "r+b");
    const DWORD fewer = inUse - 1;
    ASSERT_EQ(fseeko(patched, indx + 8 + 4, SEEK_SET), 0);
    ASSERT_EQ(fwrite(&fewer, 4, 1, patched), 1u);
    fclose(patched);
    FrameReader reader(path);
    ASSERT_EQ(reader.Length(), kFrames);
    EXPECT_EQ(StampOf(reader.Frame(kFrames - 1)), kFrames - 1);
  }

  // The same recording, killed in its second RIFF, is recovered by scanning.
  ASSERT_EQ(truncate(path.c_str(), (off_t{1} << 30) + 100 * 1000 * 1000), 0);
  FrameReader cut(path);
  ASSERT_TRUE(cut.ok());
  const LONG kept = cut.Length();
  EXPECT_GT(kept, LONG(firstRiffFrames));
  EXPECT_LT(kept, LONG(kFrames));
  EXPECT_EQ(StampOf(cut.Frame(kept - 1)), kept - 1);
}

// FFmpeg's AVI muxer also goes on in OpenDML past 1 GiB; its indexes are
// read as ours are.
TEST(AviOpenDml, FfmpegRecordingPastOneGibIsRead) {
  TempDir dir;
  const std::string path = dir.Path("ffmpeg-long.avi");
  WriteWithFfmpeg(path, "rawvideo", kWidth, kHeight, kFrames);
  const Bytes head = [&] {
    Bytes bytes(64 * 1024);
    FILE* raw = fopen(path.c_str(), "rb");
    EXPECT_EQ(fread(bytes.data(), 1, bytes.size(), raw), bytes.size());
    fclose(raw);
    return bytes;
  }();
  ASSERT_GT(FindChunk(head, "indx"), 0);
  FrameReader reader(path);
  ASSERT_TRUE(reader.ok());
  ASSERT_EQ(reader.Length(), kFrames);
  for (int i : {0, kFrames / 2, kFrames - 1}) EXPECT_EQ(reader.Frame(i), TestPicture(kWidth, kHeight, i)) << i;
}
