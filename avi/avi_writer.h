// One AVI output file with one video stream, written uncompressed or through
// the Video Compression Manager's sequential compression; a table of 32.
#pragma once

#include <tobrix.h>

#include <platform/vcm.h>

#include <cstddef>
#include <string>
#include <vector>

class AviWriter {
 public:
  AviWriter() = default;
  AviWriter(const AviWriter&) = delete;
  AviWriter& operator=(const AviWriter&) = delete;
  // Closes stream and file; a compression sequence is left as it is.
  virtual ~AviWriter();

  // The file's rate is rateNumerator / rateDenominator frames a second.
  int Open(const char* path, int width, int height, int rateNumerator, int rateDenominator);
  int InitStream();
  // bufferSize is how many bytes the caller's buffer holds, or kUnknownSize.
  int AddFrame(unsigned char* pixels, size_t bufferSize);
  // Empty samples for frames that never came, so that every later frame
  // keeps its time; players show the frame before them again.
  int AddDropFrames(int count);
  int Close();
  void ReleaseFile();

  int ChooseCompressor();
  int SaveCodecData(char* data);
  int LoadCodecData(char* data);
  int SetCodecData(COMPVARS* settings);
  int GetCodecData(COMPVARS* settings);

  static constexpr size_t kUnknownSize = static_cast<size_t>(-1);

  PAVIFILE pf = nullptr;
  PAVISTREAM ps = nullptr;
  int framesWritten = 0;
  BITMAPINFO inputFormat = {};
  // Frames a second as the stream header keeps them: rate / scale.
  DWORD rate = 0;
  DWORD scale = 0;
  COMPVARS compVars = {};
  // How the open stream was set up: frames of a compressed stream go through
  // the sequence, which runs only once it has started; a compressor chosen
  // or dropped later does not change the stream's format.
  bool compressedStream = false;
  bool sequenceRunning = false;
  // The stream has its format: the file is a recording readers open.
  bool streamReady = false;
  // The open file's path: a file that never got its stream is removed.
  std::string path;

 private:
  bool Compressed() const { return compVars.cbSize != 0; }
  void EndSequence();
  // Type, handler, handle, quality and key rate of compVars, line by line.
  void LogSettings() const;
  // The compressor's answer for the bytes its output format needs.
  LRESULT OutputFormatSize() const;
  // The stream's format block: the compressor's whole output format, or
  // the input format; empty (with the reason logged) when there is none.
  std::vector<BYTE> StreamFormat() const;
  // Tells the compressor the stream's rate and starts its sequence.
  bool StartSequence(const std::vector<BYTE>& format);
};

constexpr int kAviWriterCount = 32;
extern AviWriter g_aviWriters[kAviWriterCount];

inline bool IsWriterNumber(int writer) {
  return writer >= 0 && writer < kAviWriterCount;
}
