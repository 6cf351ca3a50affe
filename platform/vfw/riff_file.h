// A file read and written at explicit offsets, as RIFF code needs it: every
// read is checked against the file's size and a short read is a failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/uio.h>

namespace avifile {

class RiffFile {
 public:
  RiffFile() = default;
  RiffFile(const RiffFile&) = delete;
  RiffFile& operator=(const RiffFile&) = delete;
  ~RiffFile();

  bool OpenForReading(const std::string& path);
  // Creates the file, replacing what was there.
  bool Create(const std::string& path);

  uint64_t Size() const { return size_; }
  // True when all of [offset, offset + length) lies inside the file.
  bool Contains(uint64_t offset, uint64_t length) const { return offset <= size_ && length <= size_ - offset; }

  // The whole range, or false.
  bool ReadAt(uint64_t offset, void* buffer, size_t length) const;
  bool WriteAt(uint64_t offset, const void* buffer, size_t length);
  // Writes the pieces one after another at the end of the file.
  bool Append(const iovec* pieces, int count);
  // Cuts the file back to size bytes.
  bool Truncate(uint64_t size);

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

}  // namespace avifile
