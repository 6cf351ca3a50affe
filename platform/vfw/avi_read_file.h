// An AVI file opened for reading and its streams, served from the parsed
// headers and indexes.
#pragma once

#include "avi_file_parser.h"
#include "avi_stream_handle.h"
#include "riff_file.h"

#include <platform/avifile.h>

#include <string>

namespace avifile {

class AviReadFile final : public ComObject<IAVIFile> {
 public:
  // The file with one reference, or the AVIERR_* code why it cannot be read.
  static HRESULT Open(const std::string& path, AviReadFile** file);

  HRESULT Info(AVIFILEINFOA* info, LONG size) override;
  HRESULT GetStream(IAVIStream** stream, DWORD fccType, LONG index) override;
  HRESULT CreateStream(IAVIStream** stream, AVISTREAMINFOA* info) override;

  const RiffFile& File() const { return file_; }
  const ParsedStream& Stream(size_t index) const { return parsed_.streams[index]; }

 private:
  RiffFile file_;
  ParsedFile parsed_;
};

class AviReadStream final : public AviStreamHandle<AviReadFile> {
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

 private:
  const ParsedStream& Parsed() const { return file_->Stream(index_); }
  // The position of the first sample: a start past what a LONG holds is
  // taken as its largest, as AVIStreamStart tells it.
  int64_t Start() const;
};

}  // namespace avifile
