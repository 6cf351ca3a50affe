/*
 * Serves a parsed AVI file and its streams through the read side of the AVIFile interfaces. Open
 * parses the headers and indexes once; GetStream then hands out handles that hold a reference to
 * the file and look everything up in its parsed data. FindSample and Read subtract the stream's
 * start from the caller's position before asking the index, and Read fetches bytes from the file
 * at the offsets found there. Calls that would change the file or a stream return AVIERR_READONLY.
 */
#include "avi_read_file.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <new>

namespace avifile {

namespace {

DWORD ClampToDword(int64_t value) {
  return static_cast<DWORD>(std::clamp<int64_t>(value, 0, UINT32_MAX));
}

const ParsedStream* FirstVideo(const std::vector<ParsedStream>& streams) {
  for (const ParsedStream& stream : streams)
    if (stream.header.fccType == streamtypeVIDEO) return &stream;
  return nullptr;
}

}  // namespace

HRESULT AviReadFile::Open(const std::string& path, AviReadFile** out) {
  *out = nullptr;
  auto* file = new (std::nothrow) AviReadFile();
  if (!file) return AVIERR_MEMORY;
  HRESULT hr = file->file_.OpenForReading(path) ? ParseAviFile(file->file_, &file->parsed_) : AVIERR_FILEOPEN;
  if (FAILED(hr)) {
    // Dropping the only reference frees the file and whatever was parsed so far; the caller's
    // pointer stays null.
    file->Release();
    return hr;
  }
  *out = file;
  return AVIERR_OK;
}

HRESULT AviReadFile::Info(AVIFILEINFOA* info, LONG size) {
  const MainHeader& main = parsed_.main;
  AVIFILEINFOA out{};
  out.dwMaxBytesPerSec = main.dwMaxBytesPerSec;
  out.dwFlags = main.dwFlags;
  out.dwCaps = AVIFILECAPS_CANREAD;
  out.dwStreams = static_cast<DWORD>(parsed_.streams.size());
  out.dwSuggestedBufferSize = main.dwSuggestedBufferSize;
  out.dwWidth = main.dwWidth;
  out.dwHeight = main.dwHeight;
  // The file's time base is its video stream's: a whole-file length in
  // frames, exact for any frame rate.
  if (const ParsedStream* video = FirstVideo(parsed_.streams)) {
    out.dwScale = video->header.dwScale;
    out.dwRate = video->header.dwRate;
    out.dwLength = ClampToDword(video->index.Length());
    // If either dimension is zero in the main header, both are taken from the stream's format,
    // provided the block is long enough to hold the record.
    if ((out.dwWidth == 0 || out.dwHeight == 0) && video->format.size() >= sizeof(BITMAPINFOHEADER)) {
      const auto bih = LoadRecord<BITMAPINFOHEADER>(video->format.data());
      out.dwWidth = ClampToDword(bih.biWidth);
      // The height is negative for top-down pictures. Widening to 64 bits first keeps the
      // magnitude of the lowest 32-bit value representable.
      out.dwHeight = ClampToDword(std::abs(static_cast<int64_t>(bih.biHeight)));
    }
  } else {
    // Without a video stream the main header gives the time base: 40000 microseconds a frame makes
    // 1000000 / 40000 = 25 frames a second.
    out.dwScale = main.dwMicroSecPerFrame;
    out.dwRate = 1000000;
    out.dwLength = std::max(main.dwTotalFrames, parsed_.odmlTotalFrames);
  }
  std::strcpy(out.szFileType, "AVI");
  return CopyInfo(&out, sizeof(out), info, size);
}

HRESULT AviReadFile::GetStream(IAVIStream** stream, DWORD fccType, LONG index) {
  return GetStreamHandle<AviReadStream>(
      this, parsed_.streams.size(), [&](size_t i) { return parsed_.streams[i].header.fccType; }, stream, fccType,
      index);
}

HRESULT AviReadFile::CreateStream(IAVIStream** stream, AVISTREAMINFOA*) {
  if (stream) *stream = nullptr;
  return AVIERR_READONLY;
}

int64_t AviReadStream::Start() const {
  return std::min<DWORD>(Parsed().header.dwStart, INT32_MAX);
}

HRESULT AviReadStream::Info(AVISTREAMINFOA* info, LONG size) {
  const ParsedStream& stream = Parsed();
  const StreamHeader& h = stream.header;
  AVISTREAMINFOA out{};
  out.fccType = h.fccType;
  out.fccHandler = h.fccHandler;
  out.dwFlags = h.dwFlags;
  out.dwCaps = AVIFILECAPS_CANREAD;
  out.wPriority = h.wPriority;
  out.wLanguage = h.wLanguage;
  out.dwScale = h.dwScale;
  out.dwRate = h.dwRate;
  out.dwStart = h.dwStart;
  out.dwLength = ClampToDword(stream.index.Length());
  out.dwInitialFrames = h.dwInitialFrames;
  out.dwSuggestedBufferSize = h.dwSuggestedBufferSize;
  out.dwQuality = h.dwQuality;
  out.dwSampleSize = h.dwSampleSize;
  out.rcFrame = {h.rcFrame[0], h.rcFrame[1], h.rcFrame[2], h.rcFrame[3]};
  // The record starts zeroed and its last name byte is not written, so a longer name is cut but
  // still terminated.
  std::strncpy(out.szName, stream.name.c_str(), sizeof(out.szName) - 1);
  return CopyInfo(&out, sizeof(out), info, size);
}

LONG AviReadStream::FindSample(LONG position, LONG flags) {
  const int64_t start = Start();
  const int64_t found = Parsed().index.Find(int64_t{position} - start, flags);
  // The index counts from zero, so the start is added back; a miss and a sum too large for a LONG
  // both give -1.
  return found < 0 || found + start > INT32_MAX ? -1 : static_cast<LONG>(found + start);
}

HRESULT AviReadStream::ReadFormat(LONG, LPVOID format, LONG* formatSize) {
  return CopyFormat(Parsed().format, format, formatSize);
}

HRESULT AviReadStream::SetFormat(LONG, LPVOID, LONG) {
  return AVIERR_READONLY;
}

HRESULT AviReadStream::Read(LONG start, LONG samples, LPVOID buffer, LONG bufferSize, LONG* bytesRead,
                            LONG* samplesRead) {
  if (bytesRead) *bytesRead = 0;
  if (samplesRead) *samplesRead = 0;
  if (bufferSize < 0 || (samples < 0 && samples != AVISTREAMREAD_CONVENIENT)) return AVIERR_BADPARAM;
  const StreamIndex& index = Parsed().index;
  const std::vector<IndexEntry>& entries = index.Entries();
  size_t chunk = 0;
  uint64_t byteInChunk = 0;
  if (!index.Locate(int64_t{start} - Start(), &chunk, &byteInChunk)) return AVIERR_NODATA;
  const RiffFile& file = file_->File();

  const uint32_t sampleSize = index.SampleSize();
  if (sampleSize == 0) {  // one chunk is one sample
    const IndexEntry& entry = entries[chunk];
    // A size beyond what a LONG counts is damage; as a negative count it
    // would pass the buffer check.
    if (entry.size > static_cast<uint32_t>(INT32_MAX)) return AVIERR_FILEREAD;
    const auto size = static_cast<LONG>(entry.size);
    // Set before the buffer is checked, so a caller whose buffer is too small still learns the
    // size needed, while samplesRead stays 0.
    if (bytesRead) *bytesRead = size;
    if (buffer) {
      if (bufferSize < size) return AVIERR_BUFFERTOOSMALL;
      if (!file.ReadAt(entry.offset, buffer, entry.size)) return AVIERR_FILEREAD;
    }
    if (samplesRead) *samplesRead = 1;
    return AVIERR_OK;
  }

  // Whole samples from as many chunks as the request and the buffer take.
  uint64_t wanted = samples == AVISTREAMREAD_CONVENIENT ? UINT64_MAX : uint64_t(samples) * sampleSize;
  // Rounded down to whole samples: a 10-byte buffer takes 8 bytes of 4-byte samples. Without a
  // buffer the loop below only counts.
  if (buffer) wanted = std::min<uint64_t>(wanted, uint64_t(bufferSize) / sampleSize * sampleSize);
  if (buffer && wanted == 0 && samples != 0) return AVIERR_BUFFERTOOSMALL;
  uint64_t done = 0;
  // With 4-byte samples, chunks of 10 and 8 bytes and a request for 3 samples from sample 1,
  // wanted is 12. The first chunk has 8 whole bytes and gives the 4 from offset 4, its 2 spare
  // bytes are skipped, and the second gives 8.
  for (; chunk < entries.size() && done < wanted; ++chunk, byteInChunk = 0) {
    const IndexEntry& entry = entries[chunk];
    const uint64_t whole = uint64_t{entry.size} / sampleSize * sampleSize;
    if (byteInChunk >= whole) continue;
    const uint64_t take = std::min(whole - byteInChunk, wanted - done);
    if (buffer && !file.ReadAt(entry.offset + byteInChunk, static_cast<BYTE*>(buffer) + done, take))
      return AVIERR_FILEREAD;
    done += take;
    // A convenient read stays within one chunk.
    if (samples == AVISTREAMREAD_CONVENIENT) break;
  }
  // Reached only when counting without a buffer, as bufferSize bounds done otherwise. The cap
  // stays a multiple of the sample size, so both counts agree.
  if (done > static_cast<uint64_t>(INT32_MAX)) done = uint64_t(INT32_MAX) / sampleSize * sampleSize;
  if (bytesRead) *bytesRead = static_cast<LONG>(done);
  if (samplesRead) *samplesRead = static_cast<LONG>(done / sampleSize);
  return AVIERR_OK;
}

HRESULT AviReadStream::Write(LONG, LONG, LPVOID, LONG, DWORD, LONG*, LONG*) {
  return AVIERR_READONLY;
}

}  // namespace avifile
