// What the files opened for reading and for writing share: the stream
// handles they hand out, which keep their file open, and the copies of
// records and format blocks into callers' buffers.
#pragma once

#include <platform/avifile.h>
#include <platform/com_ptr.h>

#include <cstddef>
#include <new>
#include <vector>

namespace avifile {

// One stream of an open file, by its number in the file.
template <class File>
class AviStreamHandle : public ComObject<IAVIStream> {
 public:
  AviStreamHandle(File* file, size_t index) : file_(ComPtr<File>::Retain(file)), index_(index) {}

 protected:
  ComPtr<File> file_;
  size_t index_;
};

// IAVIFile::GetStream over a file's count streams: a new Handle for the
// index-th stream whose typeOf(number) is fccType (any type for 0).
template <class Handle, class File, class TypeOf>
HRESULT GetStreamHandle(File* file, size_t count, TypeOf typeOf, IAVIStream** stream, DWORD fccType, LONG index) {
  if (!stream) return AVIERR_BADPARAM;
  *stream = nullptr;
  if (index < 0) return AVIERR_NODATA;
  for (size_t i = 0; i < count; ++i) {
    if (fccType != 0 && typeOf(i) != fccType) continue;
    if (index-- != 0) continue;
    auto* handle = new (std::nothrow) Handle(file, i);
    if (!handle) return AVIERR_MEMORY;
    *stream = handle;
    return AVIERR_OK;
  }
  return AVIERR_NODATA;
}

// Copies a record into a caller's buffer of the given size, as the Info
// calls do: a shorter buffer gets the record's start.
HRESULT CopyInfo(const void* record, size_t recordSize, void* out, LONG outSize);

// IAVIStream::ReadFormat of a format block: its size for a null buffer,
// else as much of it as the buffer holds. A stream without a format has
// one of 0 bytes.
HRESULT CopyFormat(const std::vector<BYTE>& block, LPVOID format, LONG* formatSize);

}  // namespace avifile
