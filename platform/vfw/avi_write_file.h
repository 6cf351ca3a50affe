// An AVI file being recorded. Every sample goes to the file as it is
// written; the headers are written with the first sample and rewritten with
// the final counts when the file is completed (its last reference released).
// The room that completing takes is kept reserved on disk behind the samples,
// so that a disk that fills up refuses a sample, never the file's index.
// Before a RIFF would pass kRiffLimit the file goes on in an OpenDML RIFF
// AVIX, indexed by ix## chunks and the streams' indx super indexes.
#pragma once

#include "avi_format.h"
#include "avi_stream_handle.h"
#include "riff_file.h"

#include <platform/avifile.h>

#include <cstdint>
#include <string>
#include <vector>

namespace avifile {

class AviWriteFile final : public ComObject<IAVIFile> {
 public:
  static HRESULT Create(const std::string& path, AviWriteFile** file);
  ~AviWriteFile() override;

  HRESULT Info(AVIFILEINFOA* info, LONG size) override;
  HRESULT GetStream(IAVIStream** stream, DWORD fccType, LONG index) override;
  HRESULT CreateStream(IAVIStream** stream, AVISTREAMINFOA* info) override;

  HRESULT StreamInfo(size_t stream, AVISTREAMINFOA* info, LONG size) const;
  const std::vector<BYTE>& Format(size_t stream) const { return streams_[stream].format; }
  HRESULT SetFormat(size_t stream, const void* format, LONG formatSize);
  HRESULT WriteSample(size_t stream, LONG start, const void* data, LONG size, DWORD flags, LONG* samplesWritten,
                      LONG* bytesWritten);

  // Room for this many RIFFs per stream in each super index: with RIFFs of
  // kRiffLimit, files of two terabytes.
  static constexpr size_t kSuperIndexEntries = 2048;

 private:
  struct Stream {
    AVISTREAMINFOA info{};
    std::vector<BYTE> format;
    FOURCC chunkId = 0;
    int64_t length = 0;  // samples written
    uint32_t largestChunk = 0;
    std::vector<StandardIndexEntry> segmentEntries;  // chunks of the current RIFF
    std::vector<SuperIndexEntry> superEntries;       // ix## chunks written so far
  };

  AviWriteFile() = default;
  std::vector<BYTE> BuildHeader() const;
  bool WriteHeader();
  bool CloseSegment(bool extension);
  // The bytes that closing the current RIFF appends, with one more chunk of
  // stream addingTo (kNoStream: none).
  uint64_t SegmentClosingBytes(size_t addingTo) const;
  static constexpr size_t kNoStream = SIZE_MAX;
  // A RIFF AVIX header and the header of its movi list.
  static constexpr size_t kExtensionBytes = 24;
  // Writes what the file lacks to be complete; false when it could not.
  bool Complete();

  std::string path_;
  RiffFile file_;
  std::vector<Stream> streams_;
  std::vector<Idx1Entry> idx1_;  // the first RIFF's chunks
  bool headerWritten_ = false;
  bool inFirstRiff_ = true;
  uint64_t riffStart_ = 0;      // header of the current RIFF
  uint64_t moviStart_ = 0;      // header of the current movi list
  uint32_t firstRiffSize_ = 0;  // once the first RIFF is closed
  int64_t firstRiffVideoFrames_ = 0;
  uint64_t dataBytes_ = 0;
};

class AviWriteStream final : public AviStreamHandle<AviWriteFile> {
 public:
  using AviStreamHandle::AviStreamHandle;

  HRESULT Info(AVISTREAMINFOA* info, LONG size) override;
  LONG FindSample(LONG position, LONG flags) override;
  HRESULT ReadFormat(LONG position, LPVOID format, LONG* formatSize) override;
  HRESULT SetFormat(LONG position, LPVOID format, LONG formatSize) override;
  HRESULT Read(LONG start, LONG samples, LPVOID buffer, LONG bufferSize, LONG* bytesRead,
               LONG* samplesRead) override;
  HRESULT Write(LONG start, LONG samples, LPVOID buffer, LONG bufferSize, DWORD flags, LONG* samplesWritten,
                LONG* bytesWritten) override;
};

}  // namespace avifile
