// Fixtures for the AVIFile tests: a temporary directory, test pictures,
// AVI files written by our writer or by libavformat, FFmpeg's own decoding
// of a file, and file surgery (cutting, removing chunks).
#pragma once

#include <platform/avifile.h>
#include <support/picture_compare.h>


#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace avitest {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string Path(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

using Bytes = std::vector<uint8_t>;

// A 24-bit bottom-up DIB picture that differs from frame to frame.
Bytes TestPicture(int width, int height, int frame);
size_t Stride24(int width);

BITMAPINFOHEADER DibHeader(int width, int height, int bitCount, DWORD compression = BI_RGB);

// Writes a video stream through AVIStreamWrite: the stream header and format
// block given, each sample with its key flag.
struct Sample {
  Bytes data;
  bool key = true;
};
void WriteAvi(const std::string& path, const AVISTREAMINFOA& info, const Bytes& format,
              const std::vector<Sample>& samples);
// An uncompressed 24-bit recording of TestPicture frames at 25 fps in
// progress; Finish, or the end of the scope, releases stream and file.
class Recording {
 public:
  Recording(const std::string& path, int width, int height);
  ~Recording() { Finish(); }
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;
  // TestPicture(frame) as the sample at position frame.
  HRESULT Write(int frame, LONG* samples = nullptr, LONG* bytes = nullptr);
  PAVIFILE file() const { return file_; }
  PAVISTREAM stream() const { return stream_; }
  void Finish();

 private:
  int width_, height_;
  PAVIFILE file_ = nullptr;
  PAVISTREAM stream_ = nullptr;
};

// An uncompressed 24-bit file of TestPicture frames at 25 fps.
std::vector<Bytes> WriteRgbAvi(const std::string& path, int width, int height, int frames);
AVISTREAMINFOA VideoInfo(int width, int height, DWORD rate, DWORD handler = 0);
Bytes FormatBlock(const BITMAPINFOHEADER& header, const Bytes& tail = {});

// Through libavformat's AVI muxer: "rawvideo", "mjpeg", "dvvideo", "ffv1",
// "mpeg4", ... from TestPicture frames; with 16-bit PCM audio interleaved
// when asked. The frames listed in `dropped` are left out of the video with a
// gap in the timestamps, as a frame-rate change drops them, and the muxer
// writes an empty chunk for each; `tag` replaces the muxer's FOURCC;
// `options` are the encoder's, as "name=value:name=value".
void WriteWithFfmpeg(const std::string& path, const std::string& encoder, int width, int height, int frames,
                     bool withAudio = false, int gop = 12, int bFrames = 0, const std::vector<int>& dropped = {},
                     FOURCC tag = 0, const std::string& options = "");

// Every video frame of the file as FFmpeg decodes it (libavformat demuxing,
// libavcodec decoding), converted as the frame reader converts: 24-bit
// bottom-up DIB bits.
std::vector<Bytes> DecodeWithFfmpeg(const std::string& path);
// The picture FFmpeg shows at each of a file's `length` positions: every
// decoded picture at its timestamp, a position without one repeating the
// picture before it. FFmpeg's muxer delays a stream that reorders by its
// reorder depth (the first picture's timestamp), so that no decoding time
// is negative; the positions are counted from that first picture.
std::vector<Bytes> ShownByFfmpeg(const std::string& path, int length);

// Bits of the frame at a position through our frame reader (in the wanted
// format, the default one without), empty when AVIStreamGetFrame returns null.
class FrameReader {
 public:
  explicit FrameReader(const std::string& path, const BITMAPINFOHEADER* wanted = nullptr);
  ~FrameReader();
  bool ok() const { return getFrame_ != nullptr; }
  LONG Length() const;
  Bytes Frame(LONG position);
  const BITMAPINFOHEADER* Header(LONG position);
  PAVISTREAM Stream() const { return stream_; }
  PGETFRAME GetFrame() const { return getFrame_; }

 private:
  PAVIFILE file_ = nullptr;
  PAVISTREAM stream_ = nullptr;
  PGETFRAME getFrame_ = nullptr;
};

// Peak signal-to-noise ratio of two pictures of one layout over all their
// bytes, in dB: infinity when they are equal, 0 when their sizes differ.

// Two decoders of one JPEG frame (libjpeg-turbo, and FFmpeg's MJPEG decoder
// with swscale) place and upsample chroma differently: on the small,
// hard-edged test pictures their results lie 29 to 40 dB apart (the least
// on the tiniest, where edges are most of the picture), while a turned
// picture or swapped channels fall below 20.
inline constexpr double kDecodersAgree = 27.0;

Bytes ReadFile(const std::string& path);

// A little-endian value of type T at `offset` of a file's bytes.
template <class T>
T At(const Bytes& bytes, size_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}
void WriteFile(const std::string& path, const Bytes& bytes);
// Offset of the first chunk or list with this id (or list type), or -1.
int64_t FindChunk(const Bytes& file, const char id[4]);
// Fills the body of the video chunk ("00dc") at a position of the file's
// movi list with bytes that no decoder makes a picture of; its size stays.
void SpoilVideoChunk(const std::string& path, int position);

// Hand-made files. Pieces: a record's bytes, a chunk (odd sizes padded), a
// LIST, a RIFF of a type, pieces joined.
template <class T>
Bytes BytesOf(const T& value) {
  Bytes bytes(sizeof(T));
  std::memcpy(bytes.data(), &value, sizeof(T));
  return bytes;
}
Bytes Chunk(const char id[4], const Bytes& body);
Bytes List(const char type[4], const Bytes& body);
Bytes Riff(const char type[4], const Bytes& body);
Bytes Join(std::initializer_list<Bytes> pieces);
void Append(Bytes* to, std::initializer_list<Bytes> pieces);

// One stream of a hand-made file's header list. format empty: no strf.
struct CraftedStream {
  DWORD fccType = streamtypeVIDEO;
  DWORD fccHandler = 0;
  DWORD dwStart = 0;
  DWORD dwSampleSize = 0;
  Bytes format;
  Bytes moreStrl;  // further chunks inside the strl, such as an indx
};
Bytes HeaderList(const std::vector<CraftedStream>& streams);
// The format of a small uncompressed stream: 2x2 pixels of 24 bits, frames
// of kCraftedFrameBytes.
Bytes CraftedVideoFormat();
constexpr size_t kCraftedFrameBytes = 16;

// A file of `riffs` RIFFs (AVI, then AVIX) of `frames` frames each, indexed
// only by OpenDML indexes: a super index and one ix00 per RIFF. Frame n's
// bytes are all n.
Bytes OpenDmlFile(int riffs, int frames);

}  // namespace avitest
