// Frames for compressor tests, and FFmpeg's own AVI muxer and decoders to
// check what the compressors make.
#pragma once

#include <platform/vcm.h>

#include <filesystem>
#include <string>
#include <vector>

// The built-in compressors' FOURCC codes.
inline constexpr DWORD kMJPG = mmioFOURCC('M', 'J', 'P', 'G');
inline constexpr DWORD kFFV1 = mmioFOURCC('F', 'F', 'V', '1');
inline constexpr DWORD kHFYU = mmioFOURCC('H', 'F', 'Y', 'U');
inline constexpr DWORD kFMP4 = mmioFOURCC('F', 'M', 'P', '4');
inline constexpr DWORD kH264 = mmioFOURCC('H', '2', '6', '4');

// Whether this FFmpeg has an H.264 encoder.
bool HaveX264();

// A 24-bit BI_RGB header; a negative height gives top-down rows.
BITMAPINFO DibFormat(int width, int height);
size_t DibStride(int width);

// Frame index of a moving pattern: smooth gradients, a texture and a block
// that moves, so that temporal compressors have work to do. Rows in the
// order the height's sign says, padding bytes zero.
std::vector<BYTE> MakeFrame(int width, int height, int index);

// The same crossed by one-pixel lines of strong colour every eight rows and
// columns, the columns moving with the index: colour detail of single
// pixels, as in a test pattern or on-screen text.
std::vector<BYTE> MakeColourLinesFrame(int width, int height, int index);

struct CompressedFrame {
  std::vector<BYTE> data;
  bool key;
};

// Compresses frames with compressor fccHandler through the sequence calls,
// asserting on the way; the output format (with codec data) goes to *format.
std::vector<CompressedFrame> CompressFrames(DWORD fccHandler, const std::vector<std::vector<BYTE>>& frames, int width,
                                            int height, LONG quality, LONG keyRate, std::vector<BYTE>* format);

// Writes the frames as one video stream, key-frame flags as given, with
// libavformat's AVI muxer. The format is the compressor's output format.
void WriteAviWithFfmpeg(const std::string& path, const std::vector<BYTE>& format,
                        const std::vector<CompressedFrame>& frames);

// The same with the platform's AVIFile writer.
void WriteAviWithAviFile(const std::string& path, const std::vector<BYTE>& format,
                         const std::vector<CompressedFrame>& frames);

struct DecodedAvi {
  DWORD codecTag = 0;
  std::vector<bool> keys;                // from the file's index
  std::vector<std::vector<BYTE>> frames;  // bottom-up 24-bit DIBs
};

// Demuxes and decodes the first video stream with libavformat/libavcodec.
DecodedAvi DecodeAviWithFfmpeg(const std::string& path);

// Reads the first video stream with the platform's AVIFile frame reader,
// last frame first, so that every temporal frame is found from its key frame.
DecodedAvi DecodeAviWithFrameReader(const std::string& path);

// Peak signal-to-noise ratio over the pixels (not the row padding) of two
// DIBs of the same size, in dB; infinity when they are equal.
double Psnr(const std::vector<BYTE>& a, const std::vector<BYTE>& b, int width, int height);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  std::string File(const std::string& name) const;

 private:
  std::filesystem::path path_;
};
