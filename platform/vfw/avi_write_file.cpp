/*
 * Records samples into an AVI file, keeping the indexes in memory until a RIFF is closed. Streams
 * and formats collect until the first sample, which fixes the chunk ids, the header's length and
 * the start of the movi list. A sample then passes a check for a RIFF switch, a reservation of
 * disk room and one append, and only after that enters the indexes and counts. CloseSegment writes
 * those indexes out, at a switch and at the end. The destructor runs Complete, which writes the
 * header again over the first one, so its length must not change.
 */
#include "avi_write_file.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>

#include <platform/win32.h>

namespace avifile {
namespace {

constexpr size_t kMaxStreams = 100;  // stream numbers have two digits
constexpr LONG kMaxFormatSize = 1 << 20;
constexpr size_t kStandardIndexHeader = sizeof(OdmlIndexHeader) + 8 + 4;
constexpr size_t kSuperIndexHeader = sizeof(OdmlIndexHeader) + 12;

// Builds nested RIFF lists in memory.
class ChunkBuilder {
 public:
  template <class T>
  void Put(const T& value) {
    const auto* bytes = reinterpret_cast<const BYTE*>(&value);
    bytes_.insert(bytes_.end(), bytes, bytes + sizeof(T));
  }
  size_t BeginList(FOURCC type) {
    Put(kList);
    const size_t sizeAt = bytes_.size();
    Put(DWORD{0});
    Put(type);
    return sizeAt;
  }
  // The size counts the list type and the content, but not the LIST id and the size field. A list
  // begun at offset 0 that holds one chunk of 4 data bytes ends at 24, with sizeAt 4: 24 - 4 - 4 =
  // 16, which is 4 for the type and 12 for the chunk.
  void EndList(size_t sizeAt) {
    const auto size = static_cast<DWORD>(bytes_.size() - sizeAt - 4);
    std::memcpy(bytes_.data() + sizeAt, &size, sizeof(size));
  }
  void Chunk(FOURCC id, const void* data, size_t size) {
    Put(id);
    Put(static_cast<DWORD>(size));
    const auto* bytes = static_cast<const BYTE*>(data);
    bytes_.insert(bytes_.end(), bytes, bytes + size);
    if (size & 1) bytes_.push_back(0);
  }
  std::vector<BYTE>& Bytes() { return bytes_; }

 private:
  std::vector<BYTE> bytes_;
};

DWORD ClampToDword(double value) {
  return value <= 0 ? 0 : value >= UINT32_MAX ? UINT32_MAX : static_cast<DWORD>(value);
}

// The stream header keeps the frame rectangle in 16-bit fields.
bool FitsShort(LONG value) {
  return value >= INT16_MIN && value <= INT16_MAX;
}

DWORD Extent(LONG from, LONG to) {
  return static_cast<DWORD>(std::max<int64_t>(0, int64_t{to} - from));
}

// Needs the final format, as the compression decides between db and dc. Only uncompressed video
// gets db; video whose format is too short for a BITMAPINFOHEADER, and types other than audio and
// video, get dc.
FOURCC ChunkIdFor(unsigned number, const AVISTREAMINFOA& info, const std::vector<BYTE>& format) {
  if (info.fccType == streamtypeAUDIO) return StreamChunkId(number, 'w', 'b');
  if (info.fccType == streamtypeVIDEO && format.size() >= sizeof(BITMAPINFOHEADER) &&
      LoadRecord<BITMAPINFOHEADER>(format.data()).biCompression == BI_RGB)
    return StreamChunkId(number, 'd', 'b');
  return StreamChunkId(number, 'd', 'c');
}

}  // namespace

HRESULT AviWriteFile::Create(const std::string& path, AviWriteFile** out) try {
  *out = nullptr;
  // The unique_ptr destroys the object when Create fails, and the destructor runs Complete; the
  // flag set below keeps that from writing a header to a file that did not open.
  std::unique_ptr<AviWriteFile> file(new AviWriteFile());
  file->path_ = path;
  if (!file->file_.Create(path)) {
    file->headerWritten_ = true;  // nothing to complete
    return AVIERR_FILEOPEN;
  }
  *out = file.release();
  return AVIERR_OK;
} catch (const std::bad_alloc&) {
  return AVIERR_MEMORY;
}

// No caller sees the result of the last release, so a recording that cannot
// be finished says so to the host. Its samples stay on disk behind headers
// that readers take for an unfinished recording's, and are recovered.
AviWriteFile::~AviWriteFile() {
  if (Complete()) return;
  const std::string text = "The recording " + path_ + " could not be finished: its index and headers were not written.";
  MessageBoxA(nullptr, text.c_str(), "AVIFile", MB_OK | MB_ICONERROR);
}

// Runs from the destructor, so running out of memory must end in false here and not in an
// exception. A file without samples still gets its headers and an empty movi list.
bool AviWriteFile::Complete() try {
  if (!headerWritten_ && !WriteHeader()) return false;
  if (!file_.Size()) return true;  // nothing was recorded
  // The last RIFF is closed first, as that sets the first RIFF's size and adds the super index
  // entries that BuildHeader then writes.
  if (!CloseSegment(false)) return false;
  const std::vector<BYTE> header = BuildHeader();
  return file_.WriteAt(0, header.data(), header.size()) && file_.Trim();
} catch (const std::bad_alloc&) {
  return false;
}

// Builds everything before the movi list from the current state, for the first write, the final
// rewrite and Info. The length depends on the number of streams, their formats and their names,
// which stay fixed once the header is written; counts and index entries change in place.
std::vector<BYTE> AviWriteFile::BuildHeader() const {
  const Stream* video = nullptr;
  for (const Stream& stream : streams_)
    if (stream.info.fccType == streamtypeVIDEO && !video) video = &stream;

  MainHeader main{};
  DWORD width = 0, height = 0;
  if (video) {
    const AVISTREAMINFOA& info = video->info;
    // One frame lasts dwScale / dwRate seconds: 1001 / 30000 gives 33366.67, stored as 33367
    // microseconds. A zero rate leaves the field 0.
    if (info.dwRate) main.dwMicroSecPerFrame = ClampToDword(std::round(1e6 * info.dwScale / info.dwRate));
    const double seconds = info.dwRate ? double(video->length) * info.dwScale / info.dwRate : 0;
    if (seconds > 0) main.dwMaxBytesPerSec = ClampToDword(std::ceil(double(dataBytes_) / seconds));
    main.dwTotalFrames = static_cast<DWORD>(inFirstRiff_ ? video->length : firstRiffVideoFrames_);
    width = Extent(info.rcFrame.left, info.rcFrame.right);
    height = Extent(info.rcFrame.top, info.rcFrame.bottom);
    // The format's size wins over the frame rectangle. biHeight is negative for top-down rows, and
    // the 64-bit abs also holds for the smallest LONG.
    if (video->format.size() >= sizeof(BITMAPINFOHEADER)) {
      const auto bih = LoadRecord<BITMAPINFOHEADER>(video->format.data());
      width = static_cast<DWORD>(bih.biWidth);
      height = static_cast<DWORD>(std::abs(static_cast<int64_t>(bih.biHeight)));
    }
  }
  main.dwFlags = kAvifHasIndex;
  main.dwStreams = static_cast<DWORD>(streams_.size());
  main.dwWidth = width;
  main.dwHeight = height;

  ChunkBuilder out;
  out.Put(kRiff);
  out.Put(DWORD{firstRiffSize_});
  out.Put(kAvi);
  const size_t hdrl = out.BeginList(kHdrl);
  // avih comes before the streams but needs the largest buffer size among them, so it is written
  // now to take its place and overwritten after the loop.
  const size_t mainAt = out.Bytes().size();
  out.Chunk(kAvih, &main, sizeof(main));
  DWORD largestSuggested = 0;
  for (const Stream& stream : streams_) {
    const AVISTREAMINFOA& info = stream.info;
    StreamHeader strh{};
    strh.fccType = info.fccType;
    strh.fccHandler = info.fccHandler;
    strh.dwFlags = info.dwFlags;
    strh.wPriority = info.wPriority;
    strh.wLanguage = info.wLanguage;
    strh.dwInitialFrames = info.dwInitialFrames;
    strh.dwScale = info.dwScale;
    strh.dwRate = info.dwRate;
    strh.dwStart = info.dwStart;
    strh.dwLength = static_cast<DWORD>(std::min<int64_t>(stream.length, UINT32_MAX));
    // The given size, raised to the largest sample: readers size their
    // sample buffers from it, and a compressed frame can be larger than
    // the picture it codes.
    strh.dwSuggestedBufferSize = std::max(info.dwSuggestedBufferSize, stream.largestChunk);
    strh.dwQuality = info.dwQuality;
    strh.dwSampleSize = info.dwSampleSize;
    strh.rcFrame[0] = static_cast<int16_t>(info.rcFrame.left);
    strh.rcFrame[1] = static_cast<int16_t>(info.rcFrame.top);
    strh.rcFrame[2] = static_cast<int16_t>(info.rcFrame.right);
    strh.rcFrame[3] = static_cast<int16_t>(info.rcFrame.bottom);
    largestSuggested = std::max(largestSuggested, strh.dwSuggestedBufferSize);

    const size_t strl = out.BeginList(kStrl);
    out.Chunk(kStrh, &strh, sizeof(strh));
    out.Chunk(kStrf, stream.format.data(), stream.format.size());
    // The name goes out with its terminating zero, 6 bytes for a name of 5 characters; a name that
    // fills szName to the last byte has none and is written as it is.
    const size_t nameLength = strnlen(info.szName, sizeof(info.szName));
    if (nameLength) out.Chunk(kStrn, info.szName, nameLength + 1 <= sizeof(info.szName) ? nameLength + 1 : nameLength);
    // Takes the room of all 2048 entries from the start, zeroed, so that the header keeps its
    // length as RIFFs are added; the entry count in the index header says how many are used.
    std::vector<BYTE> indx(kSuperIndexHeader + kSuperIndexEntries * sizeof(SuperIndexEntry));
    const OdmlIndexHeader indexHeader{4, 0, kIndexOfIndexes, static_cast<DWORD>(stream.superEntries.size()),
                                      stream.chunkId};
    std::memcpy(indx.data(), &indexHeader, sizeof(indexHeader));
    if (!stream.superEntries.empty())
      std::memcpy(indx.data() + kSuperIndexHeader, stream.superEntries.data(),
                  stream.superEntries.size() * sizeof(SuperIndexEntry));
    out.Chunk(kIndx, indx.data(), indx.size());
    out.EndList(strl);
  }
  main.dwSuggestedBufferSize = largestSuggested;
  std::memcpy(out.Bytes().data() + mainAt + sizeof(ChunkHeader), &main, sizeof(main));

  const size_t odml = out.BeginList(kOdml);
  DmlHeader dmlh{};
  dmlh.dwTotalFrames = video ? static_cast<DWORD>(std::min<int64_t>(video->length, UINT32_MAX)) : 0;
  out.Chunk(kDmlh, &dmlh, sizeof(dmlh));
  out.EndList(odml);
  out.EndList(hdrl);
  return std::move(out.Bytes());
}

bool AviWriteFile::WriteHeader() {
  // The ids are chosen only now, since SetFormat can replace a format up to this point. When the
  // disk refuses the header, headerWritten_ stays false and the next sample or Complete tries
  // again.
  for (size_t i = 0; i < streams_.size(); ++i)
    streams_[i].chunkId = ChunkIdFor(static_cast<unsigned>(i), streams_[i].info, streams_[i].format);
  std::vector<BYTE> header = BuildHeader();
  moviStart_ = header.size();
  const DWORD movi[3] = {kList, 0, kMovi};  // sizes are filled in when the RIFF is closed
  const iovec pieces[2] = {{header.data(), header.size()}, {const_cast<DWORD*>(movi), sizeof(movi)}};
  if (!file_.Reserve(header.size() + sizeof(movi) + SegmentClosingBytes(kNoStream)) || !file_.Append(pieces, 2))
    return false;
  headerWritten_ = true;
  return true;
}

// Must cover what CloseSegment appends, or the reserved room falls short. One stream with 10
// entries that gets another in the first RIFF needs 8 + 24 + 11 * 8 = 120 bytes for its ix## chunk
// and 8 + 11 * 16 = 184 for idx1, together 304. idx1 is counted with one more entry even for
// kNoStream, which only reserves more than needed.
uint64_t AviWriteFile::SegmentClosingBytes(size_t addingTo) const {
  uint64_t total = 0;
  for (size_t i = 0; i < streams_.size(); ++i) {
    const size_t n = streams_[i].segmentEntries.size() + (i == addingTo);
    if (n) total += sizeof(ChunkHeader) + kStandardIndexHeader + n * sizeof(StandardIndexEntry);
  }
  if (inFirstRiff_) total += sizeof(ChunkHeader) + (idx1_.size() + 1) * sizeof(Idx1Entry);
  return total;
}

// Ends the current RIFF: its standard indexes at the end of its movi list,
// idx1 behind the first RIFF's movi list, and the list sizes; with
// extension, a RIFF AVIX with its movi list follows. All or nothing: when
// the file cannot take every piece (a full disk), what was appended is cut
// off again and the RIFF stays open as it was, so that the sample that
// needed the switch can be tried again and the file completed later.
bool AviWriteFile::CloseSegment(bool extension) {
  const uint64_t before = file_.Size();
  const auto undo = [&] {
    file_.Truncate(before);
    return false;
  };
  // Kept apart until the writes have succeeded, because superEntries must name only index chunks
  // that stay in the file.
  std::vector<SuperIndexEntry> added(streams_.size());
  for (size_t i = 0; i < streams_.size(); ++i) {
    const Stream& stream = streams_[i];
    const size_t n = stream.segmentEntries.size();
    if (n == 0) continue;
    if (stream.superEntries.size() >= kSuperIndexEntries) return false;
    std::vector<BYTE> chunk(sizeof(ChunkHeader) + kStandardIndexHeader);
    const ChunkHeader header{StandardIndexId(static_cast<unsigned>(i)),
                             static_cast<DWORD>(kStandardIndexHeader + n * sizeof(StandardIndexEntry))};
    const OdmlIndexHeader indexHeader{2, 0, kIndexOfChunks, static_cast<DWORD>(n), stream.chunkId};
    std::memcpy(chunk.data(), &header, sizeof(header));
    std::memcpy(chunk.data() + sizeof(header), &indexHeader, sizeof(indexHeader));
    std::memcpy(chunk.data() + sizeof(header) + sizeof(indexHeader), &riffStart_, sizeof(riffStart_));
    uint64_t samples = 0;
    for (const StandardIndexEntry& entry : stream.segmentEntries) {
      // The key frame mark shares the size's field and must be masked off first. With a sample
      // size of 4, a chunk of 17640 bytes counts 4410 samples; with 0, each chunk is one sample.
      const DWORD size = entry.dwSize & ~kStandardIndexNotKey;
      samples += stream.info.dwSampleSize ? size / stream.info.dwSampleSize : 1;
    }
    const uint64_t at = file_.Size();
    const iovec pieces[2] = {{chunk.data(), chunk.size()},
                             {const_cast<StandardIndexEntry*>(stream.segmentEntries.data()),
                              n * sizeof(StandardIndexEntry)}};
    if (!file_.Append(pieces, 2)) return undo();
    added[i] = {at, static_cast<DWORD>(sizeof(ChunkHeader) + header.size),
                static_cast<DWORD>(std::min<uint64_t>(samples, UINT32_MAX))};
  }
  // Taken after the ix## chunks and before idx1, as only the former lie inside the movi list; the
  // 8 bytes are the LIST id and the size field.
  const auto moviSize = static_cast<DWORD>(file_.Size() - moviStart_ - 8);
  if (inFirstRiff_) {
    const ChunkHeader header{kIdx1, static_cast<DWORD>(idx1_.size() * sizeof(Idx1Entry))};
    const iovec pieces[2] = {{const_cast<ChunkHeader*>(&header), sizeof(header)},
                             {idx1_.data(), idx1_.size() * sizeof(Idx1Entry)}};
    if (!file_.Append(pieces, 2)) return undo();
  }
  const uint64_t riffEnd = file_.Size();
  const auto riffSize = static_cast<DWORD>(riffEnd - riffStart_ - 8);
  const DWORD lists[kExtensionBytes / sizeof(DWORD)] = {kRiff, 0, kAvix, kList, 0, kMovi};
  const iovec extensionPiece{const_cast<DWORD*>(lists), sizeof(lists)};
  // The append, which needs new room, comes before the two size fields are overwritten in place,
  // so a full disk is noticed while the old sizes still stand.
  if ((extension && !file_.Append(&extensionPiece, 1)) ||
      !file_.WriteAt(moviStart_ + 4, &moviSize, sizeof(moviSize)) ||
      !file_.WriteAt(riffStart_ + 4, &riffSize, sizeof(riffSize)))
    return undo();

  // Everything is on disk: the RIFF's indexes are done with.
  for (size_t i = 0; i < streams_.size(); ++i) {
    if (streams_[i].segmentEntries.empty()) continue;
    streams_[i].superEntries.push_back(added[i]);
    streams_[i].segmentEntries.clear();
  }
  if (inFirstRiff_) {
    idx1_.clear();
    idx1_.shrink_to_fit();
    for (const Stream& stream : streams_)
      if (stream.info.fccType == streamtypeVIDEO) {
        firstRiffVideoFrames_ = stream.length;
        break;
      }
    // BuildHeader's result is written from offset 0 and covers this field, so the size must be
    // kept to be written there again.
    firstRiffSize_ = riffSize;
  }
  if (extension) {
    riffStart_ = riffEnd;
    moviStart_ = riffEnd + 12;
    inFirstRiff_ = false;
  }
  return true;
}

// Appends one chunk, which is one sample in a stream without a sample size. start is -1 or the
// position right behind the last sample: with dwStart 0 and 3 frames written, 3. Null data is
// allowed with size 0, which writes an empty chunk that still counts as a frame.
HRESULT AviWriteFile::WriteSample(size_t index, LONG start, const void* data, LONG size, DWORD flags,
                                  LONG* samplesWritten, LONG* bytesWritten) try {
  if (samplesWritten) *samplesWritten = 0;
  if (bytesWritten) *bytesWritten = 0;
  if (size < 0 || (!data && size > 0)) return AVIERR_BADPARAM;
  Stream& stream = streams_[index];
  // Samples are appended; a position elsewhere would need editing.
  if (start != -1 && int64_t{start} != int64_t{stream.info.dwStart} + stream.length) return AVIERR_BADPARAM;
  if (!headerWritten_ && !WriteHeader()) return AVIERR_FILEWRITE;

  const uint64_t chunkBytes = sizeof(ChunkHeader) + uint64_t(size) + (size & 1);
  // A RIFF without chunks is not closed, however large the sample, as that would only leave an
  // empty RIFF behind.
  bool segmentHasData = false;
  for (const Stream& s : streams_) segmentHasData = segmentHasData || !s.segmentEntries.empty();
  // Measures the RIFF as it would end up, with this chunk and the indexes that list it.
  if (segmentHasData && file_.Size() + chunkBytes + SegmentClosingBytes(index) - riffStart_ > kRiffLimit) {
    if (!file_.Reserve(SegmentClosingBytes(kNoStream) + kExtensionBytes) || !CloseSegment(true))
      return AVIERR_FILEWRITE;
  }
  // Room for the index entries is made before the chunk is written, so that the push_backs below
  // cannot throw and leave a chunk in the file that no index lists.
  stream.segmentEntries.reserve(stream.segmentEntries.size() + 1);
  if (inFirstRiff_) idx1_.reserve(idx1_.size() + 1);
  // The room that completing the file will take stays reserved behind the
  // samples, so that a file whose disk fills up is still completed with
  // every sample that it took.
  if (!file_.Reserve(chunkBytes + SegmentClosingBytes(index))) return AVIERR_FILEWRITE;

  const uint64_t at = file_.Size();
  const ChunkHeader header{stream.chunkId, static_cast<DWORD>(size)};
  static const BYTE kPad = 0;
  const iovec pieces[3] = {{const_cast<ChunkHeader*>(&header), sizeof(header)},
                           {const_cast<void*>(data), static_cast<size_t>(size)},
                           {const_cast<BYTE*>(&kPad), 1}};
  if (!file_.Append(pieces, (size & 1) ? 3 : 2)) return AVIERR_FILEWRITE;

  const bool key = (flags & AVIIF_KEYFRAME) != 0;
  // The two indexes measure differently. With moviStart_ 1000 in the first RIFF, the first chunk
  // lies at 1012: the standard index points at its data from the RIFF's start, 1012 + 8 - 0 =
  // 1020, while idx1 points at its header from the movi type, 1012 - 1008 = 4. The standard index
  // marks the frames that are not key frames, idx1 those that are.
  stream.segmentEntries.push_back(
      {static_cast<DWORD>(at + sizeof(header) - riffStart_), static_cast<DWORD>(size) | (key ? 0 : kStandardIndexNotKey)});
  if (inFirstRiff_)
    idx1_.push_back({stream.chunkId, key ? AVIIF_KEYFRAME : 0, static_cast<DWORD>(at - (moviStart_ + 8)),
                     static_cast<DWORD>(size)});
  const auto samples = static_cast<LONG>(stream.info.dwSampleSize ? DWORD(size) / stream.info.dwSampleSize : 1);
  stream.length += samples;
  stream.largestChunk = std::max(stream.largestChunk, static_cast<uint32_t>(size));
  dataBytes_ += static_cast<uint64_t>(size);
  if (samplesWritten) *samplesWritten = samples;
  if (bytesWritten) *bytesWritten = size;
  return AVIERR_OK;
} catch (const std::bad_alloc&) {
  return AVIERR_MEMORY;
}

HRESULT AviWriteFile::Info(AVIFILEINFOA* info, LONG size) {
  AVIFILEINFOA out{};
  const std::vector<BYTE> header = BuildHeader();
  // Skips RIFF, size and AVI, then LIST, size and hdrl, 12 bytes each, and avih's chunk header, so
  // it must follow any change to the order in BuildHeader.
  const auto main = LoadRecord<MainHeader>(header.data() + 12 + 12 + sizeof(ChunkHeader));
  out.dwMaxBytesPerSec = main.dwMaxBytesPerSec;
  out.dwFlags = main.dwFlags;
  out.dwCaps = AVIFILECAPS_CANWRITE;
  out.dwStreams = main.dwStreams;
  out.dwSuggestedBufferSize = main.dwSuggestedBufferSize;
  out.dwWidth = main.dwWidth;
  out.dwHeight = main.dwHeight;
  for (const Stream& stream : streams_)
    if (stream.info.fccType == streamtypeVIDEO) {
      out.dwScale = stream.info.dwScale;
      out.dwRate = stream.info.dwRate;
      out.dwLength = static_cast<DWORD>(std::min<int64_t>(stream.length, UINT32_MAX));
      break;
    }
  std::strcpy(out.szFileType, "AVI");
  return CopyInfo(&out, sizeof(out), info, size);
}

HRESULT AviWriteFile::GetStream(IAVIStream** stream, DWORD fccType, LONG index) {
  return GetStreamHandle<AviWriteStream>(
      this, streams_.size(), [&](size_t i) { return streams_[i].info.fccType; }, stream, fccType, index);
}

HRESULT AviWriteFile::CreateStream(IAVIStream** stream, AVISTREAMINFOA* info) try {
  if (!stream || !info) return AVIERR_BADPARAM;
  *stream = nullptr;
  // The headers are laid out once, with the first sample.
  if (headerWritten_ || streams_.size() >= kMaxStreams) return AVIERR_UNSUPPORTED;
  // A rectangle the header cannot hold, and a sample size that no count of
  // samples in a LONG can use, are not written as something else.
  const RECT& frame = info->rcFrame;
  if (!FitsShort(frame.left) || !FitsShort(frame.top) || !FitsShort(frame.right) || !FitsShort(frame.bottom) ||
      info->dwSampleSize > static_cast<DWORD>(INT32_MAX))
    return AVIERR_BADPARAM;
  streams_.emplace_back();
  streams_.back().info = *info;
  streams_.back().info.dwLength = 0;
  auto* handle = new (std::nothrow) AviWriteStream(this, streams_.size() - 1);
  if (!handle) {
    streams_.pop_back();
    return AVIERR_MEMORY;
  }
  *stream = handle;
  return AVIERR_OK;
} catch (const std::bad_alloc&) {
  return AVIERR_MEMORY;
}

HRESULT AviWriteFile::StreamInfo(size_t index, AVISTREAMINFOA* info, LONG size) const {
  AVISTREAMINFOA out = streams_[index].info;
  out.dwCaps = AVIFILECAPS_CANWRITE;
  out.dwLength = static_cast<DWORD>(std::min<int64_t>(streams_[index].length, UINT32_MAX));
  return CopyInfo(&out, sizeof(out), info, size);
}

HRESULT AviWriteFile::SetFormat(size_t index, const void* format, LONG formatSize) try {
  if (!format || formatSize <= 0 || formatSize > kMaxFormatSize) return AVIERR_BADPARAM;
  std::vector<BYTE>& block = streams_[index].format;
  const auto* bytes = static_cast<const BYTE*>(format);
  if (headerWritten_) {
    // The same format again changes nothing; another one would need a
    // format change inside the stream, which is not written.
    return block.size() == static_cast<size_t>(formatSize) && std::equal(block.begin(), block.end(), bytes)
               ? AVIERR_OK
               : AVIERR_UNSUPPORTED;
  }
  block.assign(bytes, bytes + formatSize);
  return AVIERR_OK;
} catch (const std::bad_alloc&) {
  return AVIERR_MEMORY;
}

HRESULT AviWriteStream::Info(AVISTREAMINFOA* info, LONG size) {
  return file_->StreamInfo(index_, info, size);
}

LONG AviWriteStream::FindSample(LONG, LONG) {
  return -1;
}

// The position is ignored, since a stream has one format from start to end.
HRESULT AviWriteStream::ReadFormat(LONG, LPVOID format, LONG* formatSize) {
  return CopyFormat(file_->Format(index_), format, formatSize);
}

HRESULT AviWriteStream::SetFormat(LONG position, LPVOID format, LONG formatSize) {
  // A format can only be set for the stream's start; at a later position it would be a format
  // change.
  if (position != 0) return AVIERR_UNSUPPORTED;
  return file_->SetFormat(index_, format, formatSize);
}

HRESULT AviWriteStream::Read(LONG, LONG, LPVOID, LONG, LONG* bytesRead, LONG* samplesRead) {
  if (bytesRead) *bytesRead = 0;
  if (samplesRead) *samplesRead = 0;
  return AVIERR_UNSUPPORTED;
}

// The caller's sample count is ignored; WriteSample works it out from bufferSize and the stream's
// sample size.
HRESULT AviWriteStream::Write(LONG start, LONG, LPVOID buffer, LONG bufferSize, DWORD flags, LONG* samplesWritten,
                              LONG* bytesWritten) {
  return file_->WriteSample(index_, start, buffer, bufferSize, flags, samplesWritten, bytesWritten);
}

}  // namespace avifile
