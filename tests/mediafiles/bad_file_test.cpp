// Files that cannot be played fail cleanly, and damaged ones play what
// decodes and then end.
#include "media_fixtures.h"

#include <platform/file_source.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace {

// Keeps the given share from the start of the file, with the fraction dropped: 0.6 of 1001 bytes
// leaves 600.
void Truncate(const std::string& path, double share) {
  std::filesystem::resize_file(path, static_cast<uintmax_t>(std::filesystem::file_size(path) * share));
}

// Tries to load a file and returns the result, checking on the way that a source is handed out
// exactly when loading succeeds. Only the caller's reference is released; a loaded filter stays in
// the graph.
HRESULT AddSource(TestGraph& graph, const std::string& path) {
  const std::u16string name = Wide(path);
  IBaseFilter* source = nullptr;
  HRESULT hr = graph.graph->AddSourceFilter(name.c_str(), nullptr, &source);
  EXPECT_EQ(SUCCEEDED(hr), source != nullptr);
  SafeRelease(source);
  return hr;
}

TEST(BadFiles, MissingUnreadableAndUnknownFilesFailApartAndLeaveNothing) {
  TempDir dir;
  const std::string noise = dir.File("noise.bin");
  std::ofstream out(noise, std::ios::binary);
  // The fixed seed gives the same noise on every run, so the result cannot vary with the bytes
  // drawn.
  std::mt19937 random(11);
  for (int i = 0; i < 200000; ++i) out.put(static_cast<char>(random()));
  out.close();

  TestGraph graph;
  EXPECT_EQ(AddSource(graph, dir.File("missing.mp4")), HRESULT_FILE_NOT_FOUND);
  EXPECT_EQ(AddSource(graph, dir.path), E_ACCESSDENIED);  // a directory cannot be read as a file
  EXPECT_EQ(AddSource(graph, noise), VFW_E_UNSUPPORTED_STREAM);
  EXPECT_TRUE(FilterNames(graph.graph).empty());
}

TEST(BadFiles, AnMp4WithoutItsIndexFailsToLoad) {
  TempDir dir;
  const std::string path = dir.File("cut.mp4");
  WriteMediaFile(path, {"mp4", "libx264", 160, 120, 25, 1, 50, 2});
  Truncate(path, 0.6);  // the index is written last
  TestGraph graph;
  EXPECT_TRUE(FAILED(AddSource(graph, path)));
  EXPECT_TRUE(FilterNames(graph.graph).empty());
}

struct DamageCase {
  const char* name;
  const char* file;
  MediaSpec spec;
  bool truncate;  // else bytes in the middle are overwritten
};

const DamageCase kDamage[] = {
    {"TruncatedMkv", "cut.mkv", {"matroska", "libx264", 160, 120, 25, 1, 60, 2}, true},
    {"TruncatedAvi", "cut.avi", {"avi", "mjpeg", 160, 120, 25, 1, 60}, true},
    {"GarbledAvi", "bad.avi", {"avi", "mpeg4", 160, 120, 25, 1, 60}, false},
    {"GarbledTs", "bad.ts", {"mpegts", "mpeg2video", 160, 120, 25, 1, 60, 2}, false},
};

class Damaged : public testing::TestWithParam<DamageCase> {};

TEST_P(Damaged, PlaysWhatDecodesAndEnds) {
  const DamageCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.File(c.file);
  WriteMediaFile(path, c.spec);
  if (c.truncate) {
    Truncate(path, 0.5);
  } else {
    // Opening for both in and out keeps the contents; out alone would empty the file first.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    const auto size = static_cast<std::streamoff>(std::filesystem::file_size(path));
    std::mt19937 random(5);
    // Overwrites a fifth of the file from one third in. Of 15000 bytes, 5000 to 7999 are garbled,
    // and the start and end stay whole.
    file.seekp(size / 3);
    for (std::streamoff i = 0; i < size / 5; ++i) file.put(static_cast<char>(random()));
  }

  FilePlayback playback(path);
  // Unlike the MP4 without its index, these damaged files must still load.
  ASSERT_EQ(playback.built, S_OK);
  playback.Play(0);
  ASSERT_TRUE(WaitForEnd(playback.watch, 60));
  const size_t seen = FrameRecorder::Get().Count();
  EXPECT_GT(seen, 0u);
  // The + 1 makes the bound inclusive: a 60-frame file may show up to 60 frames, since damage need
  // not cost any.
  EXPECT_LT(seen, static_cast<size_t>(c.spec.frames) + 1);
  EXPECT_EQ(playback.control->Stop(), S_OK);
}

// Names each test after its row, so a row's name must be unique and made of characters that
// GoogleTest allows.
INSTANTIATE_TEST_SUITE_P(Files, Damaged, testing::ValuesIn(kDamage),
                         [](const testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

}  // namespace
