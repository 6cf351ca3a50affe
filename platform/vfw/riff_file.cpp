/*
 * Moves data with positioned system calls, repeating each transfer until it is whole. size_ is the
 * end of the data, and in a file made with Create length_ is the end of the space on disk, never
 * below size_. Reserve raises only length_, Append then writes at size_ into that room, and
 * Truncate makes both equal again.
 */
#include "riff_file.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace avifile {
namespace {

bool WriteWhole(int fd, const char* data, size_t length, uint64_t offset) {
  while (length > 0) {
    // pwrite may take less than it was given: if 60 of 100 bytes go out, the next round writes 40
    // at offset + 60. A result of 0 counts as failure, since repeating it might never end.
    ssize_t put = pwrite(fd, data, length, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    offset += static_cast<uint64_t>(put);
    length -= static_cast<size_t>(put);
  }
  return true;
}

// Room taken on disk the slow way, where the file system cannot allocate.
bool WriteZeros(int fd, uint64_t offset, uint64_t length) {
  static const char kZeros[64 * 1024] = {};
  while (length > 0) {
    // 150000 bytes go out as 65536, 65536 and 18928.
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(length, sizeof kZeros));
    if (!WriteWhole(fd, kZeros, piece, offset)) return false;
    offset += piece;
    length -= piece;
  }
  return true;
}

}  // namespace

RiffFile::~RiffFile() {
  if (fd_ >= 0) close(fd_);
}

bool RiffFile::OpenForReading(const std::string& path) {
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return false;
  struct stat st {};
  // The size bounds every later read, and only a regular file has a dependable one. On failure the
  // descriptor stays open until the destructor closes it.
  if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  size_ = static_cast<uint64_t>(st.st_size);
  return true;
}

bool RiffFile::Create(const std::string& path) {
  fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  size_ = length_ = 0;
  return fd_ >= 0;
}

bool RiffFile::ReadAt(uint64_t offset, void* buffer, size_t length) const {
  // Refused ranges return before the counters, so the statistics hold only reads that reach the
  // file.
  if (!Contains(offset, length)) return false;
  reads_.fetch_add(1, std::memory_order_relaxed);
  bytesRead_.fetch_add(length, std::memory_order_relaxed);
  auto* out = static_cast<char*>(buffer);
  while (length > 0) {
    ssize_t got = pread(fd_, out, length, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    // An end of file here means the file has become shorter than size_ since it was opened.
    if (got <= 0) return false;
    out += got;
    offset += static_cast<uint64_t>(got);
    length -= static_cast<size_t>(got);
  }
  return true;
}

bool RiffFile::WriteAt(uint64_t offset, const void* buffer, size_t length) {
  if (!WriteWhole(fd_, static_cast<const char*>(buffer), length, offset)) return false;
  // With size_ at 1000, writing 4 bytes at 40 leaves it alone, while 8 bytes at 996 raise it to
  // 1004.
  size_ = std::max(size_, offset + length);
  length_ = std::max(length_, size_);
  return true;
}

bool RiffFile::Append(const iovec* pieces, int count) {
  // A working copy, because a partial write moves the piece pointers and the caller's array is
  // const.
  iovec local[8];
  if (count > 8) return false;
  size_t total = 0;
  for (int i = 0; i < count; ++i) {
    local[i] = pieces[i];
    total += pieces[i].iov_len;
  }
  uint64_t at = size_;
  int first = 0;
  while (total > 0) {
    ssize_t put = pwritev(fd_, local + first, count - first, static_cast<off_t>(at));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // Leave no partial chunk behind: a reader recovering the file must
      // not see a chunk that the writer reported as failed.
      [[maybe_unused]] int ignored = ftruncate(fd_, static_cast<off_t>(std::max(size_, length_)));
      return false;
    }
    at += static_cast<uint64_t>(put);
    total -= static_cast<size_t>(put);
    auto done = static_cast<size_t>(put);
    // Steps over the pieces written whole, then shortens the one cut through. With pieces of 8 and
    // 100 bytes and 50 written, first becomes 1, done is 42 and 58 bytes remain.
    while (first < count && done >= local[first].iov_len) {
      done -= local[first].iov_len;
      ++first;
    }
    if (first < count) {
      local[first].iov_base = static_cast<char*>(local[first].iov_base) + done;
      local[first].iov_len -= done;
    }
  }
  size_ = at;
  length_ = std::max(length_, size_);
  return true;
}

bool RiffFile::Truncate(uint64_t size) {
  if (ftruncate(fd_, static_cast<off_t>(size)) != 0) return false;
  size_ = length_ = size;
  return true;
}

bool RiffFile::Reserve(uint64_t bytes) {
  const uint64_t wanted = size_ + bytes;
  if (wanted <= length_) return true;
  int result;
  do {
    // Mode 0 also extends the file itself, so it stays longer than size_ until the room is filled
    // or trimmed.
    result = fallocate(fd_, 0, static_cast<off_t>(length_), static_cast<off_t>(wanted - length_));
  } while (result != 0 && errno == EINTR);
  const bool taken = result == 0 || (errno == EOPNOTSUPP && WriteZeros(fd_, length_, wanted - length_));
  if (!taken) {
    // What a failed allocation took is given back.
    [[maybe_unused]] int ignored = ftruncate(fd_, static_cast<off_t>(length_));
    return false;
  }
  length_ = wanted;
  return true;
}

}  // namespace avifile
