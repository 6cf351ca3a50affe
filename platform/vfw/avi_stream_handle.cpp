/*
 * Copies info records and format blocks into callers' buffers, cutting them to the size given and
 * rejecting negative sizes.
 */
#include "avi_stream_handle.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace avifile {

HRESULT CopyInfo(const void* record, size_t recordSize, void* out, LONG outSize) {
  if (!out || outSize < 0) return AVIERR_BADPARAM;
  // Clearing the whole buffer first leaves zeros behind the record when the caller's is longer.
  std::memset(out, 0, static_cast<size_t>(outSize));
  std::memcpy(out, record, std::min(recordSize, static_cast<size_t>(outSize)));
  return AVIERR_OK;
}

HRESULT CopyFormat(const std::vector<BYTE>& block, LPVOID format, LONG* formatSize) {
  if (!formatSize) return AVIERR_BADPARAM;
  const size_t size = std::min<size_t>(block.size(), INT32_MAX);
  if (!format) {
    *formatSize = static_cast<LONG>(size);
    return AVIERR_OK;
  }
  if (*formatSize < 0) return AVIERR_BADPARAM;
  const size_t copied = std::min(size, static_cast<size_t>(*formatSize));
  // An empty block may have a null data pointer, which memcpy must not be given.
  if (copied > 0) std::memcpy(format, block.data(), copied);
  *formatSize = static_cast<LONG>(copied);
  return AVIERR_OK;
}

}  // namespace avifile
