#include "avi_file_parser.h"

#include "fourcc_codecs.h"

#include <platform/avifile.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <new>
#include <string_view>

namespace avifile {
namespace {

// Header lists of real files are a few kilobytes (a few megabytes with large
// OpenDML super indexes); anything beyond this is not a header.
constexpr uint32_t kMaxHeaderList = 16u << 20;
constexpr size_t kMaxStreams = 100;  // stream numbers have two digits

// The contents of one movi list, behind its 'movi' type.
struct Segment {
  uint64_t begin;
  uint64_t end;
};

uint64_t Padded(uint64_t end, uint32_t size) {
  return end + (size & 1);
}

// Visits the chunks of an in-memory list body; a chunk running past the
// body ends the walk.
template <class Visit>
void ForEachChunk(const BYTE* data, size_t size, Visit&& visit) {
  size_t pos = 0;
  while (size - pos >= sizeof(ChunkHeader)) {
    auto header = LoadRecord<ChunkHeader>(data + pos);
    const size_t available = size - pos - sizeof(ChunkHeader);
    if (header.size > available) break;
    visit(header.id, data + pos + sizeof(ChunkHeader), static_cast<size_t>(header.size));
    pos = std::min(size, pos + sizeof(ChunkHeader) + header.size + (header.size & 1));
  }
}

bool IsListOf(FOURCC id, const BYTE* body, size_t size, FOURCC type) {
  return id == kList && size >= 4 && LoadRecord<FOURCC>(body) == type;
}

bool ParseStrl(const BYTE* data, size_t size, ParsedStream* stream) {
  bool haveHeader = false;
  ForEachChunk(data, size, [&](FOURCC id, const BYTE* body, size_t length) {
    if (id == kStrh && length >= offsetof(StreamHeader, rcFrame) && !haveHeader) {
      std::memcpy(&stream->header, body, std::min(length, sizeof(StreamHeader)));
      haveHeader = true;
    } else if (id == kStrf && stream->format.empty()) {
      stream->format.assign(body, body + length);
    } else if (id == kStrn) {
      const auto* text = reinterpret_cast<const char*>(body);
      stream->name.assign(text, std::find(text, text + std::min<size_t>(length, 63), '\0'));
    } else if (id == kIndx && stream->superIndex.empty()) {
      stream->superIndex.assign(body, body + length);
    }
  });
  return haveHeader;
}

HRESULT ParseHdrl(const BYTE* data, size_t size, ParsedFile* parsed) {
  bool haveMain = false;
  bool badStream = false;
  ForEachChunk(data, size, [&](FOURCC id, const BYTE* body, size_t length) {
    if (id == kAvih && !haveMain) {
      std::memcpy(&parsed->main, body, std::min(length, sizeof(MainHeader)));
      haveMain = true;
    } else if (IsListOf(id, body, length, kStrl)) {
      if (parsed->streams.size() >= kMaxStreams) return;
      ParsedStream stream;
      if (!ParseStrl(body + 4, length - 4, &stream)) {
        badStream = true;
        return;
      }
      parsed->streams.push_back(std::move(stream));
    } else if (IsListOf(id, body, length, kOdml)) {
      ForEachChunk(body + 4, length - 4, [&](FOURCC inner, const BYTE* innerBody, size_t innerLength) {
        if (inner == kDmlh && innerLength >= 4) parsed->odmlTotalFrames = LoadRecord<DWORD>(innerBody);
      });
    }
  });
  return haveMain && !badStream ? AVIERR_OK : AVIERR_BADFORMAT;
}

// The end of a RIFF or movi list: a size that is a placeholder (an
// unfinished recording) or runs past its container reaches to the
// container's end.
uint64_t ListEnd(uint64_t bodyStart, uint32_t size, uint64_t containerEnd) {
  const uint64_t end = bodyStart + size;
  return size < 4 || end > containerEnd ? containerEnd : end;
}

bool IsVideo(const ParsedStream& stream) {
  return stream.header.fccType == streamtypeVIDEO;
}

// Whether a chunk found by scanning is a key frame. Scanning cannot see key
// flags; they are known for uncompressed video, intra-only codecs and
// audio, and otherwise only the first frame is taken as a key frame, so that
// random access decodes from a frame that is surely one.
bool ScannedChunksAreAllKey(const ParsedStream& stream) {
  if (!IsVideo(stream)) return true;
  if (stream.format.size() < sizeof(BITMAPINFOHEADER)) return true;
  const auto header = LoadRecord<BITMAPINFOHEADER>(stream.format.data());
  return header.biCompression == BI_RGB || header.biCompression == BI_BITFIELDS ||
         FourccIsIntraOnly(header.biCompression);
}

// Whether MPEG-4 data marks its stream as packed (DivX and XviD "packed
// bitstream"): a user data string of DivX's that ends in 'p'.
bool HasPackedMarker(const BYTE* data, size_t size) {
  constexpr std::string_view kDivx = "DivX";
  for (size_t at = 0; at + 4 + kDivx.size() <= size; ++at) {
    if (data[at] != 0 || data[at + 1] != 0 || data[at + 2] != 1 || data[at + 3] != 0xB2) continue;
    const auto* text = reinterpret_cast<const char*>(data + at + 4);
    const std::string_view userData(text, std::find(text, reinterpret_cast<const char*>(data + size), '\0') - text);
    if (userData.starts_with(kDivx) && userData.ends_with('p')) return true;
  }
  return false;
}

// A packed MPEG-4 stream holds each B-frame in the chunk of the reference
// frame coded before it, and a placeholder a chunk later: every chunk with
// data gives one picture once unpacked. The empty chunks
// that such files hold (those of the encoder's delay, at the start) give
// none, and FFmpeg does not count them as frames.
bool IsPackedMpeg4(const RiffFile& file, const ParsedStream& stream) {
  if (!IsVideo(stream) || stream.format.size() < sizeof(BITMAPINFOHEADER)) return false;
  const auto header = LoadRecord<BITMAPINFOHEADER>(stream.format.data());
  if (CodecIdFromFourcc(header.biCompression) != AV_CODEC_ID_MPEG4 &&
      CodecIdFromFourcc(stream.header.fccHandler) != AV_CODEC_ID_MPEG4)
    return false;
  if (HasPackedMarker(stream.format.data() + sizeof(header), stream.format.size() - sizeof(header))) return true;
  // The marker comes with the stream's headers at the start of key frames.
  constexpr uint32_t kHeadBytes = 4096;
  for (const IndexEntry& entry : stream.index.Entries()) {
    if (entry.size == 0) continue;
    std::vector<BYTE> head(std::min(entry.size, kHeadBytes));
    return file.ReadAt(entry.offset, head.data(), head.size()) && HasPackedMarker(head.data(), head.size());
  }
  return false;
}

// A data chunk id of one of the file's streams: two digits and two letters.
int DataStreamOf(FOURCC id, size_t streamCount) {
  const int stream = StreamOfChunkId(id);
  if (stream < 0 || static_cast<size_t>(stream) >= streamCount) return -1;
  const unsigned c2 = (id >> 16) & 0xFF, c3 = id >> 24;
  auto letter = [](unsigned c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  return letter(c2) && letter(c3) ? stream : -1;
}

bool IsPaletteChange(FOURCC id) {
  return ((id >> 16) & 0xFF) == 'p' && (id >> 24) == 'c';
}

bool IsPrintable(FOURCC id) {
  for (int i = 0; i < 4; ++i) {
    const unsigned c = (id >> (8 * i)) & 0xFF;
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// Reads the chunk headers of movi lists, and steps over damaged bytes
// between them, through one window of the file: a damaged stretch is read
// once, however many false starts inside it are tried.
class MoviScanner {
 public:
  MoviScanner(const RiffFile& file, size_t streamCount) : file_(file), streamCount_(streamCount) {}

  // length bytes at pos, from the window when it holds them.
  bool Read(uint64_t pos, void* out, size_t length) {
    if (pos >= windowStart_ && pos - windowStart_ + length <= windowLength_) {
      std::memcpy(out, window_.data() + (pos - windowStart_), length);
      return true;
    }
    return file_.ReadAt(pos, out, length);
  }

  // The next position at or after pos where a plausible data chunk starts
  // (one of the file's streams, ending by end), or end.
  uint64_t Resync(uint64_t pos, uint64_t end) {
    while (pos + sizeof(ChunkHeader) <= end) {
      if (pos < windowStart_ || pos - windowStart_ + sizeof(ChunkHeader) > windowLength_) {
        const size_t length = static_cast<size_t>(std::min<uint64_t>(kWindow, end - pos));
        window_.resize(kWindow);
        windowLength_ = 0;
        if (!file_.ReadAt(pos, window_.data(), length)) return end;
        windowStart_ = pos;
        windowLength_ = length;
      }
      for (size_t i = static_cast<size_t>(pos - windowStart_); i + sizeof(ChunkHeader) <= windowLength_; ++i) {
        const auto header = LoadRecord<ChunkHeader>(window_.data() + i);
        const uint64_t at = windowStart_ + i;
        if (DataStreamOf(header.id, streamCount_) >= 0 && at + sizeof(ChunkHeader) + header.size <= end) return at;
      }
      // A header may start in the window's last bytes.
      pos = windowStart_ + windowLength_ - (sizeof(ChunkHeader) - 1);
    }
    return end;
  }

 private:
  static constexpr size_t kWindow = size_t{64} * 1024;
  const RiffFile& file_;
  size_t streamCount_;
  std::vector<BYTE> window_;
  uint64_t windowStart_ = 0;
  size_t windowLength_ = 0;
};

void ScanMovi(const RiffFile& file, const std::vector<Segment>& segments, ParsedFile* parsed) {
  const size_t streamCount = parsed->streams.size();
  std::vector<bool> allKey(streamCount);
  for (size_t i = 0; i < streamCount; ++i) allKey[i] = ScannedChunksAreAllKey(parsed->streams[i]);
  MoviScanner scanner(file, streamCount);
  for (const Segment& segment : segments) {
    uint64_t pos = segment.begin;
    while (pos + sizeof(ChunkHeader) <= segment.end) {
      ChunkHeader header{};
      if (!scanner.Read(pos, &header, sizeof(header))) break;
      const uint64_t end = pos + sizeof(ChunkHeader) + header.size;
      if (header.id == kList) {
        FOURCC type = 0;
        if (pos + 12 > segment.end || !scanner.Read(pos + 8, &type, 4)) break;
        // Chunks grouped in 'rec ' lists are read as if they stood alone.
        pos = type == kRec ? pos + 12 : Padded(end, header.size);
        continue;
      }
      const int stream = DataStreamOf(header.id, streamCount);
      if (end > segment.end) {
        if (stream >= 0) break;  // the recording was cut inside this chunk
        pos = scanner.Resync(pos + 1, segment.end);
        continue;
      }
      if (stream >= 0) {
        if (!IsPaletteChange(header.id)) {
          StreamIndex& index = parsed->streams[static_cast<size_t>(stream)].index;
          index.Add({pos + sizeof(ChunkHeader), header.size, allKey[static_cast<size_t>(stream)] || index.Entries().empty()});
        }
      } else if (header.id == kIdx1 || header.id == kRiff) {
        break;
      } else if (!IsPrintable(header.id)) {
        pos = scanner.Resync(pos + 1, segment.end);
        continue;
      }
      pos = Padded(end, header.size);
    }
  }
}

void ClearIndexes(ParsedFile* parsed) {
  for (ParsedStream& stream : parsed->streams) stream.index.Clear();
}

bool ChunkHeaderIs(const RiffFile& file, uint64_t headerPos, FOURCC id, uint32_t size) {
  ChunkHeader header{};
  return file.ReadAt(headerPos, &header, sizeof(header)) && header.id == id && header.size == size;
}

// idx1 offsets count from the 'movi' type of the movi list in most files and
// from the start of the file in some; the first entry tells which.
bool LoadIdx1(const RiffFile& file, uint64_t moviBase, uint64_t pos, uint32_t size, ParsedFile* parsed) {
  const size_t streamCount = parsed->streams.size();
  const size_t count = size / sizeof(Idx1Entry);
  constexpr size_t kBlock = 4096;
  std::vector<Idx1Entry> block(std::min(count, kBlock));
  bool haveBase = false;
  uint64_t base = 0;
  Idx1Entry last{};
  for (size_t done = 0; done < count;) {
    const size_t n = std::min(kBlock, count - done);
    if (!file.ReadAt(pos + done * sizeof(Idx1Entry), block.data(), n * sizeof(Idx1Entry))) return false;
    for (size_t i = 0; i < n; ++i) {
      const Idx1Entry& entry = block[i];
      const int stream = DataStreamOf(entry.ckid, streamCount);
      if (stream < 0 || (entry.dwFlags & AVIIF_LIST) || IsPaletteChange(entry.ckid)) continue;
      if (!haveBase) {
        if (ChunkHeaderIs(file, moviBase + entry.dwChunkOffset, entry.ckid, entry.dwChunkLength))
          base = moviBase;
        else if (ChunkHeaderIs(file, entry.dwChunkOffset, entry.ckid, entry.dwChunkLength))
          base = 0;
        else
          return false;
        haveBase = true;
      }
      const uint64_t data = base + entry.dwChunkOffset + sizeof(ChunkHeader);
      if (!file.Contains(data, entry.dwChunkLength)) return false;
      parsed->streams[static_cast<size_t>(stream)].index.Add(
          {data, entry.dwChunkLength, (entry.dwFlags & AVIIF_KEYFRAME) != 0});
      last = entry;
    }
    done += n;
  }
  return haveBase && ChunkHeaderIs(file, base + last.dwChunkOffset, last.ckid, last.dwChunkLength);
}

constexpr size_t kStandardIndexHeader = sizeof(OdmlIndexHeader) + 8 + 4;

// One standard index in memory (header and entries); entriesLeft bounds the
// entries of all indexes together.
bool LoadStandardIndex(const RiffFile& file, const BYTE* body, size_t size, StreamIndex* index,
                       uint64_t* entriesLeft) {
  if (size < kStandardIndexHeader) return false;
  const auto header = LoadRecord<OdmlIndexHeader>(body);
  if (header.bIndexType != kIndexOfChunks || (header.wLongsPerEntry != 2 && header.wLongsPerEntry != 3))
    return false;
  const auto base = LoadRecord<uint64_t>(body + sizeof(OdmlIndexHeader));
  const size_t stride = size_t{header.wLongsPerEntry} * 4;
  const size_t count = std::min<size_t>(header.nEntriesInUse, (size - kStandardIndexHeader) / stride);
  if (count > *entriesLeft) return false;
  *entriesLeft -= count;
  for (size_t i = 0; i < count; ++i) {
    const auto entry = LoadRecord<StandardIndexEntry>(body + kStandardIndexHeader + i * stride);
    const uint32_t length = entry.dwSize & ~kStandardIndexNotKey;
    const uint64_t data = base + entry.dwOffset;
    if (data < sizeof(ChunkHeader) || !file.Contains(data, length)) return false;
    if (i == 0 && !ChunkHeaderIs(file, data - sizeof(ChunkHeader), header.dwChunkId, length)) return false;
    index->Add({data, length, (entry.dwSize & kStandardIndexNotKey) == 0});
  }
  return true;
}

// The byte ranges of the file read as standard indexes, by start. Index
// chunks never share bytes, so none is read twice and all of them together
// are no larger than the file.
using IndexRanges = std::map<uint64_t, uint64_t>;

bool ClaimRange(IndexRanges* ranges, uint64_t begin, uint64_t end) {
  const auto next = ranges->lower_bound(begin);
  if (next != ranges->end() && next->first < end) return false;
  if (next != ranges->begin() && std::prev(next)->second > begin) return false;
  ranges->emplace_hint(next, begin, end);
  return true;
}

// The ix## chunk that a super index entry points at: its header and the
// entries in use, no more, all within the chunk and the entry's size (which
// writers give with the chunk header or without it).
bool LoadIndexChunk(const RiffFile& file, const SuperIndexEntry& entry, StreamIndex* index, IndexRanges* ranges,
                    uint64_t* entriesLeft) {
  BYTE head[sizeof(ChunkHeader) + kStandardIndexHeader];
  if (!file.ReadAt(entry.qwOffset, head, sizeof(head))) return false;
  const auto chunk = LoadRecord<ChunkHeader>(head);
  const auto header = LoadRecord<OdmlIndexHeader>(head + sizeof(ChunkHeader));
  if (header.wLongsPerEntry != 2 && header.wLongsPerEntry != 3) return false;
  if (header.nEntriesInUse > *entriesLeft) return false;
  const uint64_t bodySize = kStandardIndexHeader + uint64_t{header.nEntriesInUse} * header.wLongsPerEntry * 4u;
  if (bodySize > chunk.size || bodySize > entry.dwSize) return false;
  if (!ClaimRange(ranges, entry.qwOffset, entry.qwOffset + sizeof(ChunkHeader) + bodySize)) return false;
  if (!file.Contains(entry.qwOffset + sizeof(ChunkHeader), bodySize)) return false;
  std::vector<BYTE> body(static_cast<size_t>(bodySize));
  std::memcpy(body.data(), head + sizeof(ChunkHeader), kStandardIndexHeader);
  if (!file.ReadAt(entry.qwOffset + sizeof(head), body.data() + kStandardIndexHeader,
                   body.size() - kStandardIndexHeader))
    return false;
  return LoadStandardIndex(file, body.data(), body.size(), index, entriesLeft);
}

bool LoadStreamOdml(const RiffFile& file, ParsedStream* stream, IndexRanges* ranges, uint64_t* entriesLeft) {
  const std::vector<BYTE>& indx = stream->superIndex;
  if (indx.size() < sizeof(OdmlIndexHeader)) return false;
  const auto header = LoadRecord<OdmlIndexHeader>(indx.data());
  if (header.bIndexType == kIndexOfChunks)
    return LoadStandardIndex(file, indx.data(), indx.size(), &stream->index, entriesLeft);
  constexpr size_t kHeader = sizeof(OdmlIndexHeader) + 12;
  if (header.bIndexType != kIndexOfIndexes || header.wLongsPerEntry != 4 || indx.size() < kHeader) return false;
  const size_t count = std::min<size_t>(header.nEntriesInUse, (indx.size() - kHeader) / sizeof(SuperIndexEntry));
  for (size_t i = 0; i < count; ++i) {
    const auto entry = LoadRecord<SuperIndexEntry>(indx.data() + kHeader + i * sizeof(SuperIndexEntry));
    if (!LoadIndexChunk(file, entry, &stream->index, ranges, entriesLeft)) return false;
  }
  return true;
}

// Usable when every stream has an OpenDML index that loads and they index
// at least one chunk; an unfinished recording has empty super indexes.
bool LoadOdml(const RiffFile& file, ParsedFile* parsed) {
  IndexRanges ranges;
  uint64_t entriesLeft = file.Size() / sizeof(ChunkHeader);
  bool any = false;
  for (ParsedStream& stream : parsed->streams) {
    if (!LoadStreamOdml(file, &stream, &ranges, &entriesLeft)) return false;
    any = any || !stream.index.Entries().empty();
  }
  return any;
}

// An index that covers no chunk of some movi list with data has missed a
// RIFF: the headers of a recording that ended early.
bool IndexesCoverEverySegment(const std::vector<Segment>& segments, const ParsedFile& parsed) {
  std::vector<bool> covered(segments.size());
  for (const ParsedStream& stream : parsed.streams)
    for (const IndexEntry& entry : stream.index.Entries()) {
      auto it = std::upper_bound(segments.begin(), segments.end(), entry.offset,
                                 [](uint64_t offset, const Segment& s) { return offset < s.begin; });
      if (it != segments.begin()) covered[static_cast<size_t>(it - segments.begin()) - 1] = true;
    }
  for (size_t i = 0; i < segments.size(); ++i)
    if (!covered[i] && segments[i].end - segments[i].begin > sizeof(ChunkHeader)) return false;
  return true;
}

}  // namespace

HRESULT ParseAviFile(const RiffFile& file, ParsedFile* parsed) try {
  BYTE head[12];
  if (!file.ReadAt(0, head, sizeof(head))) return AVIERR_FILEREAD;
  const auto riff = LoadRecord<ChunkHeader>(head);
  if (riff.id != kRiff || LoadRecord<FOURCC>(head + 8) != kAvi) return AVIERR_BADFORMAT;
  const uint64_t riffEnd = ListEnd(8, riff.size, file.Size());

  bool haveHdrl = false;
  std::vector<Segment> movis;
  uint64_t moviBase = 0;
  uint64_t idx1Pos = 0;
  uint32_t idx1Size = 0;
  bool haveIdx1 = false;
  for (uint64_t pos = 12; pos + sizeof(ChunkHeader) <= riffEnd;) {
    ChunkHeader header{};
    if (!file.ReadAt(pos, &header, sizeof(header))) break;
    const uint64_t body = pos + sizeof(ChunkHeader);
    const uint64_t end = body + header.size;
    if (header.id == kList) {
      FOURCC type = 0;
      if (body + 4 > riffEnd || !file.ReadAt(body, &type, 4)) break;
      if (type == kMovi && movis.empty()) {
        movis.push_back({body + 4, ListEnd(body, header.size, riffEnd)});
        moviBase = body;
        if (movis.back().end != end) break;  // an unfinished movi reaches to the RIFF's end
      } else if (type == kHdrl && !haveHdrl) {
        if (end > riffEnd || header.size < 4 || header.size > kMaxHeaderList) return AVIERR_BADFORMAT;
        std::vector<BYTE> data(header.size - 4);
        if (!file.ReadAt(body + 4, data.data(), data.size())) return AVIERR_FILEREAD;
        if (HRESULT hr = ParseHdrl(data.data(), data.size(), parsed); FAILED(hr)) return hr;
        haveHdrl = true;
      }
    } else if (header.id == kIdx1 && !haveIdx1 && end <= riffEnd) {
      idx1Pos = body;
      idx1Size = header.size;
      haveIdx1 = true;
    }
    if (end >= riffEnd) break;
    pos = Padded(end, header.size);
  }
  if (!haveHdrl) return AVIERR_BADFORMAT;

  // OpenDML extensions: RIFF AVIX lists, one after another, each with a movi.
  for (uint64_t pos = Padded(riffEnd, riff.size); pos + 12 <= file.Size();) {
    BYTE extension[12];
    if (!file.ReadAt(pos, extension, sizeof(extension))) break;
    const auto header = LoadRecord<ChunkHeader>(extension);
    if (header.id != kRiff || LoadRecord<FOURCC>(extension + 8) != kAvix) break;
    const uint64_t end = ListEnd(pos + 8, header.size, file.Size());
    for (uint64_t inner = pos + 12; inner + 12 <= end;) {
      BYTE list[12];
      if (!file.ReadAt(inner, list, sizeof(list))) break;
      const auto chunk = LoadRecord<ChunkHeader>(list);
      if (chunk.id == kList && LoadRecord<FOURCC>(list + 8) == kMovi) {
        movis.push_back({inner + 12, ListEnd(inner + 8, chunk.size, end)});
        break;
      }
      inner = Padded(inner + 8 + chunk.size, chunk.size);
    }
    pos = Padded(end, header.size);
  }

  for (ParsedStream& stream : parsed->streams) stream.index.SetSampleSize(IsVideo(stream) ? 0 : stream.header.dwSampleSize);
  bool indexed = LoadOdml(file, parsed) && IndexesCoverEverySegment(movis, *parsed);
  if (!indexed) {
    ClearIndexes(parsed);
    indexed = movis.size() == 1 && haveIdx1 && LoadIdx1(file, moviBase, idx1Pos, idx1Size, parsed);
  }
  if (!indexed) {
    ClearIndexes(parsed);
    ScanMovi(file, movis, parsed);
  }
  for (ParsedStream& stream : parsed->streams) {
    if (IsPackedMpeg4(file, stream)) stream.index.RemoveEmptyChunks();
    stream.index.Finish();
  }
  return AVIERR_OK;
} catch (const std::bad_alloc&) {
  return AVIERR_MEMORY;
}

}  // namespace avifile
