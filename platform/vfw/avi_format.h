// The on-disk records of RIFF AVI files (AVI 1.0 and the OpenDML
// extensions), shared by the reader and the writer. All little-endian.
#pragma once

#include <platform/types.h>

#include <bit>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "AVI records are read by copying little-endian bytes");

namespace avifile {

constexpr FOURCC kRiff = mmioFOURCC('R', 'I', 'F', 'F');
constexpr FOURCC kList = mmioFOURCC('L', 'I', 'S', 'T');
constexpr FOURCC kAvi = mmioFOURCC('A', 'V', 'I', ' ');
constexpr FOURCC kAvix = mmioFOURCC('A', 'V', 'I', 'X');
constexpr FOURCC kHdrl = mmioFOURCC('h', 'd', 'r', 'l');
constexpr FOURCC kAvih = mmioFOURCC('a', 'v', 'i', 'h');
constexpr FOURCC kStrl = mmioFOURCC('s', 't', 'r', 'l');
constexpr FOURCC kStrh = mmioFOURCC('s', 't', 'r', 'h');
constexpr FOURCC kStrf = mmioFOURCC('s', 't', 'r', 'f');
constexpr FOURCC kStrn = mmioFOURCC('s', 't', 'r', 'n');
constexpr FOURCC kIndx = mmioFOURCC('i', 'n', 'd', 'x');
constexpr FOURCC kOdml = mmioFOURCC('o', 'd', 'm', 'l');
constexpr FOURCC kDmlh = mmioFOURCC('d', 'm', 'l', 'h');
constexpr FOURCC kMovi = mmioFOURCC('m', 'o', 'v', 'i');
constexpr FOURCC kRec = mmioFOURCC('r', 'e', 'c', ' ');
constexpr FOURCC kIdx1 = mmioFOURCC('i', 'd', 'x', '1');
constexpr FOURCC kJunk = mmioFOURCC('J', 'U', 'N', 'K');

// The first RIFF of a file stays below this size so that AVI 1.0 readers can
// read it; OpenDML RIFF AVIX extensions follow it. Each further RIFF keeps
// the same limit, as 32-bit offsets of the standard indexes require.
constexpr uint64_t kRiffLimit = uint64_t{1} << 30;

// AVIF_* flags of the main header.
constexpr DWORD kAvifHasIndex = 0x00000010;

struct ChunkHeader {
  FOURCC id;
  DWORD size;
};
static_assert(sizeof(ChunkHeader) == 8);

struct MainHeader {  // avih
  DWORD dwMicroSecPerFrame;
  DWORD dwMaxBytesPerSec;
  DWORD dwPaddingGranularity;
  DWORD dwFlags;
  DWORD dwTotalFrames;
  DWORD dwInitialFrames;
  DWORD dwStreams;
  DWORD dwSuggestedBufferSize;
  DWORD dwWidth;
  DWORD dwHeight;
  DWORD dwReserved[4];
};
static_assert(sizeof(MainHeader) == 56);

struct StreamHeader {  // strh
  FOURCC fccType;
  FOURCC fccHandler;
  DWORD dwFlags;
  WORD wPriority;
  WORD wLanguage;
  DWORD dwInitialFrames;
  DWORD dwScale;
  DWORD dwRate;
  DWORD dwStart;
  DWORD dwLength;
  DWORD dwSuggestedBufferSize;
  DWORD dwQuality;
  DWORD dwSampleSize;
  int16_t rcFrame[4];  // left, top, right, bottom
};
static_assert(sizeof(StreamHeader) == 56);

struct Idx1Entry {
  FOURCC ckid;
  DWORD dwFlags;
  DWORD dwChunkOffset;
  DWORD dwChunkLength;
};
static_assert(sizeof(Idx1Entry) == 16);

// OpenDML: the header shared by super indexes (indx, entries point at
// standard indexes) and standard indexes (ix##, entries point at chunks).
constexpr BYTE kIndexOfIndexes = 0x00;
constexpr BYTE kIndexOfChunks = 0x01;
struct OdmlIndexHeader {
  WORD wLongsPerEntry;
  BYTE bIndexSubType;
  BYTE bIndexType;
  DWORD nEntriesInUse;
  FOURCC dwChunkId;
};
static_assert(sizeof(OdmlIndexHeader) == 12);

struct SuperIndexEntry {
  uint64_t qwOffset;  // of the ix## chunk's header
  DWORD dwSize;       // of the ix## chunk, header included
  DWORD dwDuration;   // samples it indexes
};
static_assert(sizeof(SuperIndexEntry) == 16);

// Behind the shared header of a standard index: qwBaseOffset, a reserved
// DWORD, then entries of {offset of the data from the base, size}.
struct StandardIndexEntry {
  DWORD dwOffset;
  DWORD dwSize;  // bit 31 set: not a key frame
};
constexpr DWORD kStandardIndexNotKey = 0x80000000u;

struct DmlHeader {  // dmlh
  DWORD dwTotalFrames;
  DWORD dwReserved[61];
};

// Chunk ids of stream data: two decimal digits of the stream number and a
// two-letter kind ("00dc", "01wb", "ix00").
constexpr FOURCC StreamChunkId(unsigned stream, char a, char b) {
  return mmioFOURCC(static_cast<char>('0' + stream / 10), static_cast<char>('0' + stream % 10), a, b);
}
// The stream number of a data chunk id, or -1.
constexpr int StreamOfChunkId(FOURCC id) {
  const unsigned c0 = id & 0xFF, c1 = (id >> 8) & 0xFF;
  if (c0 < '0' || c0 > '9' || c1 < '0' || c1 > '9') return -1;
  return static_cast<int>((c0 - '0') * 10 + (c1 - '0'));
}
constexpr FOURCC StandardIndexId(unsigned stream) {
  return mmioFOURCC('i', 'x', static_cast<char>('0' + stream / 10), static_cast<char>('0' + stream % 10));
}

template <class T>
T LoadRecord(const void* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

}  // namespace avifile
