// Writes the seed corpora of the fuzz targets over the exported roads: AVI
// files for the AVI-file road (FFmpeg's and our writer's, with main headers
// and stream formats that lie about the picture's size), and small media
// files for the media-file road (MP4, Matroska and AVI of several encoders,
// with B-frames and audio). Each is checked to open on its road.
#include "stream_host.h"

#include <avi_fixtures.h>
#include <media_fixtures.h>

#include <cstring>
#include <filesystem>

namespace {

using RoadSeedCorpus = StreamsTest;

// Overwrites the 32-bit value at `offset` of the first chunk `id`'s body.
avitest::Bytes Patched(avitest::Bytes file, const char id[4], size_t offset, int32_t value) {
  const int64_t chunk = avitest::FindChunk(file, id);
  EXPECT_GE(chunk, 0) << id;
  if (chunk >= 0) std::memcpy(file.data() + chunk + 8 + offset, &value, sizeof(value));
  return file;
}

constexpr size_t kMainWidth = 32, kMainHeight = 36;   // in avih
constexpr size_t kFormatWidth = 4, kFormatHeight = 8;  // in a video stream's strf

}  // namespace

TEST_F(RoadSeedCorpus, AviFileSeedsAreWritten) {
  const std::string seeds = TOBRIX_AVI_ROAD_SEED_DIR;
  std::filesystem::create_directories(seeds);
  avitest::TempDir dir;
  std::vector<std::string> written;
  auto keep = [&](const avitest::Bytes& file, const std::string& name) {
    avitest::WriteFile(seeds + "/" + name, file);
    written.push_back(seeds + "/" + name);
  };
  avitest::WriteWithFfmpeg(dir.Path("mjpeg.avi"), "mjpeg", 16, 16, 3);
  const avitest::Bytes mjpeg = avitest::ReadFile(dir.Path("mjpeg.avi"));
  keep(mjpeg, "mjpeg.avi");
  // The main header's size is not the frames'; FFmpeg ignores it.
  const struct {
    const char* name;
    int32_t width, height;
  } lies[] = {{"main_larger.avi", 64, 48}, {"main_wide.avi", 65536, 16}, {"main_tall.avi", 16, 1 << 30},
              {"main_negative.avi", -1, 16}};
  for (const auto& lie : lies)
    keep(Patched(Patched(mjpeg, "avih", kMainWidth, lie.width), "avih", kMainHeight, lie.height), lie.name);
  // The stream's own format of another size than its frames.
  keep(Patched(mjpeg, "strf", kFormatWidth, 32), "strf_wider.avi");
  keep(Patched(mjpeg, "strf", kFormatHeight, -16), "strf_topdown.avi");
  avitest::WriteRgbAvi(dir.Path("rgb24.avi"), 10, 6, 3);
  keep(avitest::ReadFile(dir.Path("rgb24.avi")), "rgb24.avi");
  avitest::WriteWithFfmpeg(dir.Path("ffv1.avi"), "ffv1", 16, 16, 3, true);
  keep(avitest::ReadFile(dir.Path("ffv1.avi")), "ffv1_audio.avi");
  avitest::WriteWithFfmpeg(dir.Path("bframes.avi"), "mpeg4", 16, 16, 6, false, 4, 2);
  keep(avitest::ReadFile(dir.Path("bframes.avi")), "mpeg4_bframes.avi");

  int opened = 0;
  for (const std::string& seed : written) opened += InitVideo2(0, seed.c_str(), 0);
  // The main header's lies are read past; the size a stream's format cannot
  // have, and none other, refuses its file.
  EXPECT_GE(opened, static_cast<int>(written.size()) - 1);
}

TEST_F(RoadSeedCorpus, MediaFileSeedsAreWritten) {
  const std::string seeds = TOBRIX_MEDIA_ROAD_SEED_DIR;
  std::filesystem::create_directories(seeds);
  const struct {
    const char* name;
    ClipRecipe recipe;
  } clips[] = {
      {"mpeg4_bframes.mp4", {.container = "mp4", .codec = "mpeg4", .width = 16, .height = 16, .frames = 6, .bFrames = 2, .gop = 4}},
      {"h264.mp4", {.container = "mp4", .codec = "libx264", .width = 16, .height = 16, .frames = 4}},
      {"mjpeg_audio_first.mkv", {.container = "matroska", .codec = "mjpeg", .width = 16, .height = 16, .frames = 3,
                                 .audio = "mp2", .audioFirst = true}},
      {"ffv1_variable.mkv", {.container = "matroska", .codec = "ffv1", .width = 18, .height = 10, .frames = 4,
                             .variableRate = true}},
      {"mjpeg.avi", {.container = "avi", .codec = "mjpeg", .width = 16, .height = 16, .frames = 3}},
  };
  for (const auto& clip : clips) {
    const std::string path = seeds + "/" + clip.name;
    WriteMediaFile(path, clip.recipe);
    EXPECT_EQ(InitVideo(0, AsPath(Utf16(path)), 0), 1) << path;
  }
}
