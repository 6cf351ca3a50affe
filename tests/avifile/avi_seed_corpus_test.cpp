// Writes the reader fuzz target's seed corpus: small files of each kind the
// reader meets (our writer's, FFmpeg's with several codecs, B-frames and
// audio, OpenDML files of several RIFFs, cut, unfinished, index-less and
// idx1-only files, and a movi list of broken chunks), each checked to open.
#include "avi_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

using namespace avitest;

TEST(AviSeedCorpus, IsWritten) {
  const std::string seeds = TOBRIX_AVI_SEED_DIR;
  std::filesystem::create_directories(seeds);
  TempDir dir;
  std::vector<std::string> written;
  auto keep = [&](const std::string& path, const std::string& name) {
    std::filesystem::copy_file(path, seeds + "/" + name, std::filesystem::copy_options::overwrite_existing);
    written.push_back(seeds + "/" + name);
  };

  WriteRgbAvi(dir.Path("rgb24.avi"), 8, 6, 3);
  keep(dir.Path("rgb24.avi"), "rgb24.avi");
  for (auto [bits, compression, name] : {std::tuple{8, BI_RGB, "pal8.avi"}, std::tuple{16, BI_BITFIELDS, "rgb565.avi"},
                                         std::tuple{32, BI_RGB, "rgb32.avi"}}) {
    BITMAPINFOHEADER header = DibHeader(5, -3, bits, compression);
    static const Bytes kMasks565 = {0x00, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0};
    const Bytes tail = compression == BI_BITFIELDS ? kMasks565 : Bytes(bits == 8 ? 1024 : 0, 0x55);
    WriteAvi(dir.Path(name), VideoInfo(5, 3, 25), FormatBlock(header, tail),
             {{Bytes(header.biSizeImage, 0x3C), true}, {Bytes(header.biSizeImage, 0xA5), false}});
    keep(dir.Path(name), name);
  }
  for (auto [encoder, audio] : {std::pair{"mjpeg", true}, std::pair{"mpeg4", false}, std::pair{"ffv1", false},
                                std::pair{"huffyuv", false}, std::pair{"rawvideo", true}}) {
    const std::string name = std::string(encoder) + (audio ? "_audio" : "") + ".avi";
    WriteWithFfmpeg(dir.Path(name), encoder, 16, 16, 3, audio, 2);
    keep(dir.Path(name), name);
  }
  Bytes file = ReadFile(dir.Path("rgb24.avi"));
  WriteFile(dir.Path("cut.avi"), Bytes(file.begin(), file.end() - 40));
  keep(dir.Path("cut.avi"), "cut.avi");
  std::memcpy(file.data() + FindChunk(file, "indx"), "JUNK", 4);
  file.resize(static_cast<size_t>(FindChunk(file, "idx1")));
  WriteFile(dir.Path("noindex.avi"), file);
  keep(dir.Path("noindex.avi"), "noindex.avi");

  WriteWithFfmpeg(dir.Path("bframes.avi"), "mpeg4", 16, 16, 8, false, 4, 2);
  keep(dir.Path("bframes.avi"), "bframes.avi");
  // B-frames and dropped frames: the reader learns how far pictures lie
  // behind the chunks that release them.
  WriteWithFfmpeg(dir.Path("bframes_dropped.avi"), "mpeg4", 16, 16, 10, false, 4, 2, {2, 5, 6});
  keep(dir.Path("bframes_dropped.avi"), "bframes_dropped.avi");
  WriteFile(dir.Path("opendml.avi"), OpenDmlFile(3, 4));
  keep(dir.Path("opendml.avi"), "opendml.avi");
  // Only idx1; and the headers of a recording that was never finished:
  // list sizes still 0, no index at all, so the reader scans.
  file = ReadFile(dir.Path("rgb24.avi"));
  std::memcpy(file.data() + FindChunk(file, "indx"), "JUNK", 4);
  WriteFile(dir.Path("idx1.avi"), file);
  keep(dir.Path("idx1.avi"), "idx1.avi");
  file.resize(static_cast<size_t>(FindChunk(file, "idx1")));
  std::memset(file.data() + 4, 0, 4);
  std::memset(file.data() + FindChunk(file, "movi") - 4, 0, 4);
  WriteFile(dir.Path("unfinished.avi"), file);
  keep(dir.Path("unfinished.avi"), "unfinished.avi");
  // Chunks of odd size without their pad byte, between whole frames.
  Bytes movi = {'m', 'o', 'v', 'i'};
  for (int i = 0; i < 40; ++i) Append(&movi, {i % 8 ? Bytes{'0', '0', 'd', 'b', 1, 0, 0, 0, 9} : Chunk("00db", Bytes(kCraftedFrameBytes, 3))});
  WriteFile(dir.Path("resync.avi"), Riff("AVI ", Join({HeaderList({{streamtypeVIDEO, 0, 0, 0, CraftedVideoFormat(), {}}}),
                                                      Chunk("LIST", movi)})));
  keep(dir.Path("resync.avi"), "resync.avi");

  for (const std::string& seed : written) {
    FrameReader reader(seed);
    EXPECT_TRUE(reader.ok()) << seed;
    EXPECT_GT(reader.Length(), 0) << seed;
  }
}
