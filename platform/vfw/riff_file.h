// A file read and written at explicit offsets, as RIFF code needs it: every
// read is checked against the file's size and a short read is a failure.
#pragma once

#include <atomic>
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
  // Cuts the file back to size bytes, and any room reserved behind them.
  bool Truncate(uint64_t size);
  // Takes the `bytes` bytes behind the end of the file on disk, so that
  // writing them later cannot fail for want of room (a full disk, a limit
  // on file sizes). Size() does not count the room; Trim gives it back.
  bool Reserve(uint64_t bytes);
  bool Trim() { return Truncate(size_); }

  // What reading has cost so far: the calls made and the bytes they asked
  // for. Tests use it to check that a parser's work is bounded by the file.
  struct ReadStatistics {
    uint64_t reads;
    uint64_t bytes;
  };
  ReadStatistics Statistics() const { return {reads_.load(), bytesRead_.load()}; }

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
  uint64_t length_ = 0;  // on disk: size_ and the room reserved behind it
  mutable std::atomic<uint64_t> reads_{0};
  mutable std::atomic<uint64_t> bytesRead_{0};
};

}  // namespace avifile
