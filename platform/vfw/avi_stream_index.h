// Where every sample of one stream lies in the file, and the key-frame and
// sample-position searches over it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace avifile {

struct IndexEntry {
  uint64_t offset;  // of the chunk's data, behind its header
  uint32_t size;
  bool key;
};

class StreamIndex {
 public:
  // sampleSize 0: one sample per chunk (video); otherwise chunks hold
  // size / sampleSize samples each (audio blocks).
  void SetSampleSize(uint32_t sampleSize) { sampleSize_ = sampleSize; }
  void Add(const IndexEntry& entry) { entries_.push_back(entry); }
  void Clear() { entries_.clear(); }
  // Leaves out the chunks without data of a stream of one sample per chunk,
  // before Finish.
  void RemoveEmptyChunks();
  // Called once every chunk has been added.
  void Finish();

  const std::vector<IndexEntry>& Entries() const { return entries_; }
  uint32_t SampleSize() const { return sampleSize_; }
  int64_t Length() const { return length_; }

  // The chunk holding the sample and the sample's byte offset inside it, or
  // false when the sample is outside the stream.
  bool Locate(int64_t sample, size_t* chunk, uint64_t* byteInChunk) const;
  // FIND_* search from a sample position (as AVIStreamFindSample).
  int64_t Find(int64_t sample, long flags) const;

 private:
  int64_t FirstSampleOf(size_t chunk) const;
  std::vector<IndexEntry> entries_;
  std::vector<int64_t> firstSample_;  // per chunk, streams with a sample size only
  std::vector<int64_t> keyAtOrBefore_;  // per chunk: the last key chunk up to it, or -1
  uint32_t sampleSize_ = 0;
  int64_t length_ = 0;
};

}  // namespace avifile
