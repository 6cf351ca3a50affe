// Opening a file costs reads bounded by the file's size, whatever its
// indexes and chunk sizes claim: counted by the RIFF layer's statistics,
// not timed.
#include "avi_fixtures.h"

#include "avi_file_parser.h"

#include <gtest/gtest.h>

using namespace avitest;

namespace {

struct ParseCost {
  HRESULT result;
  uint64_t fileSize;
  avifile::RiffFile::ReadStatistics reads;
  std::vector<int64_t> lengths;  // of each stream's index
};

ParseCost Parse(const std::string& path) {
  avifile::RiffFile file;
  EXPECT_TRUE(file.OpenForReading(path));
  avifile::ParsedFile parsed;
  ParseCost cost{avifile::ParseAviFile(file, &parsed), file.Size(), {}, {}};
  cost.reads = file.Statistics();
  for (const avifile::ParsedStream& stream : parsed.streams) cost.lengths.push_back(stream.index.Length());
  return cost;
}

// Every read takes at least a chunk header, and all of them together a small
// multiple of the file.
void ExpectBoundedByFile(const ParseCost& cost) {
  EXPECT_LE(cost.reads.bytes, 3 * cost.fileSize);
  EXPECT_LE(cost.reads.reads, cost.fileSize / 8);
}

avifile::SuperIndexEntry IndexAt(uint64_t offset, DWORD size) {
  return {offset, size, 1};
}

}  // namespace

// OpenDML across RIFFs: the standard indexes are read, the frames are not.
TEST(AviBoundedWork, OpenDmlIndexesAreReadWithoutTheFrames) {
  TempDir dir;
  const std::string path = dir.Path("odml.avi");
  WriteFile(path, OpenDmlFile(3, 500));
  const ParseCost cost = Parse(path);
  ASSERT_EQ(cost.result, AVIERR_OK);
  EXPECT_EQ(cost.lengths, std::vector<int64_t>{1500});
  EXPECT_LE(cost.reads.bytes, cost.fileSize / 2);

  PAVIFILE file = nullptr;
  ASSERT_EQ(AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr), AVIERR_OK);
  PAVISTREAM stream = nullptr;
  ASSERT_EQ(AVIFileGetStream(file, &stream, streamtypeVIDEO, 0), AVIERR_OK);
  for (LONG n : {0, 499, 500, 1000, 1499}) {
    Bytes frame(kCraftedFrameBytes);
    ASSERT_EQ(AVIStreamRead(stream, n, 1, frame.data(), static_cast<LONG>(frame.size()), nullptr, nullptr), AVIERR_OK);
    EXPECT_EQ(frame, Bytes(kCraftedFrameBytes, static_cast<uint8_t>(n))) << n;
  }
  AVIStreamRelease(stream);
  AVIFileRelease(file);
}

// A super index of 20 000 entries pointing at small ix00 chunks whose sizes
// all run to the end of one shared region: only each chunk's header and its
// entries in use are read. Entries that point at one chunk again overlap it,
// and entries smaller than what they index do not hold it: both are refused,
// and the file is then scanned.
TEST(AviBoundedWork, SuperIndexOverASharedRegionReadsEachIndexOnce) {
  constexpr int kEntries = 20000;
  constexpr size_t kIndexChunk = 8 + 24 + 8;  // header, index header, one entry
  struct Case {
    const char* name;
    bool shared;      // every entry points at the same ix00
    DWORD entrySize;  // 0: to the region's end
    int64_t length;
  };
  for (const Case& c : {Case{"disjoint", false, 0, kEntries}, Case{"same chunk", true, 0, 1},
                        Case{"entries too small", false, 16, 1}}) {
    SCOPED_TRACE(c.name);
    using namespace avifile;
    const Bytes frame = Chunk("00db", Bytes(kCraftedFrameBytes, 7));
    auto build = [&](const std::vector<SuperIndexEntry>& entries, uint64_t frameData, uint64_t regionStart) {
      Bytes indx = BytesOf(OdmlIndexHeader{4, 0, kIndexOfIndexes, kEntries, StreamChunkId(0, 'd', 'b')});
      indx.resize(sizeof(OdmlIndexHeader) + 12);
      for (const SuperIndexEntry& entry : entries) Append(&indx, {BytesOf(entry)});
      const Bytes head = HeaderList({{streamtypeVIDEO, 0, 0, 0, CraftedVideoFormat(), Chunk("indx", indx)}});
      const size_t chunks = c.shared ? 1 : kEntries;
      const uint64_t regionEnd = regionStart + chunks * kIndexChunk;
      Bytes region;
      for (size_t k = 0; k < chunks; ++k) {
        const uint64_t at = regionStart + k * kIndexChunk;
        Append(&region, {Bytes{'i', 'x', '0', '0'}, BytesOf(static_cast<DWORD>(regionEnd - at - 8)),
                       BytesOf(OdmlIndexHeader{2, 0, kIndexOfChunks, 1, StreamChunkId(0, 'd', 'b')}),
                       BytesOf(uint64_t{0}), BytesOf(DWORD{0}),
                       BytesOf(StandardIndexEntry{static_cast<DWORD>(frameData), kCraftedFrameBytes})});
      }
      // The region is not a chunk of its own: its first ix00 runs to the end.
      return Join({Bytes{'R', 'I', 'F', 'F'}, BytesOf(DWORD{0}), Bytes{'A', 'V', 'I', ' '}, head,
                   List("movi", frame), region});
    };
    // Lay out once with placeholder entries to learn the offsets.
    std::vector<SuperIndexEntry> entries(kEntries);
    const Bytes layout = build(entries, 0, 0);
    const uint64_t movi = static_cast<uint64_t>(FindChunk(layout, "movi"));
    const uint64_t frameData = movi + 4 + 8;
    const uint64_t regionStart = movi + 4 + frame.size();
    for (int k = 0; k < kEntries; ++k) {
      const uint64_t at = regionStart + (c.shared ? 0 : static_cast<uint64_t>(k) * kIndexChunk);
      const auto toEnd = static_cast<DWORD>(regionStart + kEntries * kIndexChunk - at);
      entries[static_cast<size_t>(k)] = IndexAt(at, c.entrySize ? c.entrySize : toEnd);
    }
    TempDir dir;
    const std::string path = dir.Path("shared.avi");
    WriteFile(path, build(entries, frameData, regionStart));
    const ParseCost cost = Parse(path);
    ASSERT_EQ(cost.result, AVIERR_OK);
    EXPECT_EQ(cost.lengths, std::vector<int64_t>{c.length});
    ExpectBoundedByFile(cost);
  }
}

// A million 9-byte chunks of odd size without their pad byte: each one
// misleads the scan by a byte, and the damage is read once.
TEST(AviBoundedWork, BrokenChunksAreScannedOnce) {
  constexpr size_t kChunks = 1000000;
  const Bytes broken = {'0', '0', 'd', 'b', 1, 0, 0, 0, 0x5A};
  Bytes movi = {'m', 'o', 'v', 'i'};
  movi.reserve(4 + kChunks * broken.size());
  for (size_t i = 0; i < kChunks; ++i) movi.insert(movi.end(), broken.begin(), broken.end());
  const Bytes head = HeaderList({{streamtypeVIDEO, 0, 0, 0, CraftedVideoFormat(), {}}});
  TempDir dir;
  const std::string path = dir.Path("broken.avi");
  WriteFile(path, Riff("AVI ", Join({head, Chunk("LIST", movi)})));
  const ParseCost cost = Parse(path);
  ASSERT_EQ(cost.result, AVIERR_OK);
  // The padding the first chunk asks for lands one byte into the second, so
  // every other chunk is found.
  EXPECT_EQ(cost.lengths, std::vector<int64_t>{kChunks / 2});
  ExpectBoundedByFile(cost);
}
