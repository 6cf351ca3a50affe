// Recordings past 1 GiB through AviAddFrame, and a disk that fills up right
// where the file goes on in an OpenDML RIFF AVIX: every accepted frame is
// read back, by the AVIFile reader and by FFmpeg, in order.
#include "avi/avi_writer.h"

#include <tobrix.h>

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr size_t kFrameBytes = size_t{kWidth} * 3 * kHeight;
constexpr int kFrames = 200;  // 1.24 GB

class TempFile {
 public:
  TempFile() {
    char pattern[] = "/tmp/tobrix-long-XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  ~TempFile() { std::filesystem::remove_all(dir_); }
  std::string Path() const { return dir_ + "/long.avi"; }

 private:
  std::string dir_;
};

// A frame's number in its first and last bytes.
void Stamp(std::vector<BYTE>* frame, int number) {
  std::memcpy(frame->data(), &number, sizeof(number));
  std::memcpy(frame->data() + frame->size() - sizeof(number), &number, sizeof(number));
}

int StampOf(const BYTE* bits, size_t size) {
  int first = -1, last = -2;
  if (size < kFrameBytes) return -1;
  std::memcpy(&first, bits, sizeof(first));
  std::memcpy(&last, bits + kFrameBytes - sizeof(last), sizeof(last));
  return first == last ? first : -1;
}

void LimitFileSize(rlim_t bytes) {
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = bytes;
  setrlimit(RLIMIT_FSIZE, &limit);
}

// Records kFrames stamped frames through writer 0; with a limit, the file
// may not grow past it until `lifted` frames were refused. Returns the
// stamps of the frames that AviAddFrame accepted.
std::vector<int> Record(const std::string& path, rlim_t limit = RLIM_INFINITY, int lifted = kFrames) {
  std::vector<int> accepted;
  if (AviCreate(0, const_cast<char*>(path.c_str()), kWidth, kHeight, 25) != 1 || AviInit(0) != 1) return accepted;
  LimitFileSize(limit);
  std::vector<BYTE> frame(kFrameBytes, 0x40);
  int refused = 0;
  for (int i = 0; i < kFrames; ++i) {
    Stamp(&frame, i);
    if (AviAddFrame(0, frame.data(), frame.size()))
      accepted.push_back(i);
    else if (++refused == lifted)
      LimitFileSize(RLIM_INFINITY);
  }
  AviClose(0);
  LimitFileSize(RLIM_INFINITY);
  return accepted;
}

std::vector<int> StampsByFrameReader(const std::string& path) {
  std::vector<int> stamps;
  PAVIFILE file = nullptr;
  PAVISTREAM stream = nullptr;
  if (AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr) != 0) return stamps;
  if (AVIFileGetStream(file, &stream, streamtypeVIDEO, 0) == 0) {
    PGETFRAME reader = AVIStreamGetFrameOpen(stream, nullptr);
    for (LONG i = 0; reader && i < AVIStreamLength(stream); ++i) {
      auto* packed = static_cast<const BYTE*>(AVIStreamGetFrame(reader, i));
      stamps.push_back(packed ? StampOf(packed + sizeof(BITMAPINFOHEADER), kFrameBytes) : -1);
    }
    if (reader) AVIStreamGetFrameClose(reader);
    AVIStreamRelease(stream);
  }
  AVIFileRelease(file);
  return stamps;
}

// Raw frames are packets as they stand: FFmpeg's demuxer hands each one out.
// Without the OpenDML indexes it goes by idx1 and the RIFF AVIX lists alone.
std::vector<int> StampsByFfmpeg(const std::string& path, bool useOpenDml = true) {
  std::vector<int> stamps;
  AVFormatContext* format = nullptr;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "use_odml", useOpenDml ? "1" : "0", 0);
  const int opened = avformat_open_input(&format, path.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (opened < 0) return stamps;
  AVPacket* packet = av_packet_alloc();
  if (avformat_find_stream_info(format, nullptr) >= 0) {
    const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    while (video >= 0 && av_read_frame(format, packet) >= 0) {
      if (packet->stream_index == video) stamps.push_back(StampOf(packet->data, static_cast<size_t>(packet->size)));
      av_packet_unref(packet);
    }
  }
  av_packet_free(&packet);
  avformat_close_input(&format);
  return stamps;
}

// Where the first RIFF's closing pieces lie in a recording made without a
// limit: its ix00 chunk, its idx1 chunk, and the RIFF AVIX behind it.
struct SwitchLayout {
  uint64_t ix00 = 0, idx1 = 0, avix = 0;
};

SwitchLayout FindSwitch(const std::string& path) {
  SwitchLayout layout;
  FILE* raw = std::fopen(path.c_str(), "rb");
  if (!raw) return layout;
  DWORD riffSize = 0;
  std::fseek(raw, 4, SEEK_SET);
  if (std::fread(&riffSize, sizeof(riffSize), 1, raw) == 1) {
    layout.avix = uint64_t{riffSize} + 8;
    std::vector<char> tail(64 * 1024);
    const uint64_t from = layout.avix - tail.size();
    fseeko(raw, static_cast<off_t>(from), SEEK_SET);
    if (std::fread(tail.data(), 1, tail.size(), raw) == tail.size()) {
      const std::string_view bytes(tail.data(), tail.size());
      layout.ix00 = from + bytes.rfind("ix00");
      layout.idx1 = from + bytes.rfind("idx1");
    }
  }
  std::fclose(raw);
  return layout;
}

}  // namespace

TEST(LongRecording, PastOneGibEveryFrameIsReadBack) {
  TempFile file;
  const std::vector<int> accepted = Record(file.Path());
  ASSERT_EQ(accepted.size(), static_cast<size_t>(kFrames));
  EXPECT_GT(std::filesystem::file_size(file.Path()), uint64_t{1} << 30);
  EXPECT_EQ(StampsByFrameReader(file.Path()), accepted);
  EXPECT_EQ(StampsByFfmpeg(file.Path()), accepted);
  EXPECT_EQ(StampsByFfmpeg(file.Path(), false), accepted);
  EXPECT_GT(FindSwitch(file.Path()).avix, 0u);
}

TEST(LongRecording, ADiskFullAtTheOpenDmlSwitchKeepsEveryAcceptedFrame) {
  TempFile file;
  ASSERT_EQ(Record(file.Path()).size(), static_cast<size_t>(kFrames));
  const SwitchLayout at = FindSwitch(file.Path());
  ASSERT_LT(at.ix00, at.idx1);
  ASSERT_LT(at.idx1, at.avix);
  struct Case {
    const char* where;
    uint64_t limit;
    int lifted;  // refusals before the disk has room again
  } cases[] = {
      {"in the standard index", at.ix00 + 4, 1},      {"in idx1", at.idx1 + 4, 1},
      {"in the RIFF AVIX header", at.avix + 4, 1},   {"in the first frame behind it", at.avix + 100, 1},
      {"in the standard index, for good", at.ix00 + 4, kFrames},
      {"in the RIFF AVIX header, for good", at.avix + 4, kFrames},
  };
  for (const Case& c : cases) {
    const std::vector<int> accepted = Record(file.Path(), c.limit, c.lifted);
    ASSERT_GT(accepted.size(), 100u) << c.where;
    EXPECT_EQ(accepted.size() == static_cast<size_t>(kFrames - 1), c.lifted == 1) << c.where;
    EXPECT_EQ(StampsByFrameReader(file.Path()), accepted) << c.where;
    EXPECT_EQ(StampsByFfmpeg(file.Path()), accepted) << c.where;
    EXPECT_EQ(StampsByFfmpeg(file.Path(), false), accepted) << c.where;
    if (c.lifted > 1) continue;
    // The switch tried again: the first RIFF closes where it would have,
    // with one ix00 and one idx1 for all of its frames.
    const SwitchLayout layout = FindSwitch(file.Path());
    EXPECT_EQ(layout.ix00, at.ix00) << c.where;
    EXPECT_EQ(layout.idx1, at.idx1) << c.where;
    EXPECT_EQ(layout.avix, at.avix) << c.where;
  }
}
