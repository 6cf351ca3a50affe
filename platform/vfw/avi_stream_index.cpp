/*
 * Maps sample positions to chunks and answers key-frame searches from tables that Finish builds
 * over the added entries. Locate and Find rely on those tables and on the length, so they are
 * valid only after Finish, and changing the entries later would leave them stale.
 */
#include "avi_stream_index.h"

#include <platform/avifile.h>

#include <algorithm>

namespace avifile {

void StreamIndex::Finish() {
  keyAtOrBefore_.resize(entries_.size());
  int64_t lastKey = -1;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].key) lastKey = static_cast<int64_t>(i);
    keyAtOrBefore_[i] = lastKey;
  }
  if (sampleSize_ == 0) {
    length_ = static_cast<int64_t>(entries_.size());
    return;
  }
  firstSample_.resize(entries_.size());
  int64_t next = 0;
  for (size_t i = 0; i < entries_.size(); ++i) {
    firstSample_[i] = next;
    // Partial samples are dropped: sizes 10, 3 and 8 with 4-byte samples start at 0, 2 and 2, and
    // the length is 4.
    next += entries_[i].size / sampleSize_;
  }
  length_ = next;
}

void StreamIndex::RemoveEmptyChunks() {
  if (sampleSize_ == 0) std::erase_if(entries_, [](const IndexEntry& entry) { return entry.size == 0; });
}

int64_t StreamIndex::FirstSampleOf(size_t chunk) const {
  return sampleSize_ == 0 ? static_cast<int64_t>(chunk) : firstSample_[chunk];
}

bool StreamIndex::Locate(int64_t sample, size_t* chunk, uint64_t* byteInChunk) const {
  if (sample < 0 || sample >= length_) return false;
  if (sampleSize_ == 0) {
    *chunk = static_cast<size_t>(sample);
    *byteInChunk = 0;
    return true;
  }
  // The last chunk starting at or before the sample that holds whole samples.
  auto it = std::upper_bound(firstSample_.begin(), firstSample_.end(), sample);
  // Never underflows, because the first chunk starts at 0 and the sample is not negative. In the
  // example of Finish, sample 2 finds the third chunk, past the one without whole samples.
  size_t i = static_cast<size_t>(it - firstSample_.begin()) - 1;
  while (entries_[i].size / sampleSize_ == 0 && i + 1 < entries_.size()) ++i;
  *chunk = i;
  *byteInChunk = static_cast<uint64_t>(sample - firstSample_[i]) * sampleSize_;
  return true;
}

int64_t StreamIndex::Find(int64_t sample, long flags) const {
  if (length_ == 0) return -1;
  const bool wantKey = (flags & FIND_KEY) != 0;
  if (sample < 0) sample = 0;
  // Past the end, only a backward search has an answer, and it starts from the last sample.
  if (sample >= length_) {
    if (!(flags & FIND_PREV)) return -1;
    sample = length_ - 1;
  }
  size_t chunk = 0;
  uint64_t unused = 0;
  Locate(sample, &chunk, &unused);
  if (!wantKey) return sample;
  if (flags & FIND_NEXT) {
    for (size_t i = chunk; i < entries_.size(); ++i)
      if (entries_[i].key) return std::max(FirstSampleOf(i), sample);
    return -1;
  }
  const int64_t key = keyAtOrBefore_[chunk];
  return key < 0 ? -1 : FirstSampleOf(static_cast<size_t>(key));
}

}  // namespace avifile
