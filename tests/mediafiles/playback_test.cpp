// Media files play through source, splitter and decoder into the Video
// Breakout filter: every frame, in order, as FFmpeg itself decodes it.
#include "media_fixtures.h"

#include <platform/file_source.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

struct PlaybackCase {
  const char* name;
  const char* file;
  ClipRecipe recipe;
  bool splitter;  // a byte-stream container: a splitter stands behind the source
  // The decoder intelligent connect picks: the device formats have their own.
  const char16_t* decoder = u"Video Decoder";
};

const PlaybackCase kCases[] = {
    {"Mp4H264BFrames", "clip.mp4", {"mp4", "libx264", 160, 120, 25, 1, 64, 2}, false},
    {"MkvVp9", "clip.mkv", {"matroska", "libvpx-vp9"}, false},
    {"WebmVp8", "clip.webm", {"webm", "libvpx"}, false},
    {"MovMjpeg", "clip.mov", {"mov", "mjpeg"}, false},
    {"TsMpeg2", "clip.ts", {"mpegts", "mpeg2video", 160, 120, 25, 1, 64, 2}, false},
    {"AviMjpeg", "clip.avi", {"avi", "mjpeg"}, true, u"MJPEG Decompressor"},
    {"AviDv", "clip.avi", {"avi", "dvvideo", 720, 480, 30000, 1001, 20}, true, u"DV Video Decoder"},
    {"AviMpeg4Mp3", "clip.avi", {"avi", "mpeg4", 160, 120, 25, 1, 64, 0, 12, "libmp3lame"}, true},
    {"AsfWmv2", "clip.asf", {"asf", "wmv2"}, true},
    {"Mpeg1System", "clip.mpg", {"mpeg", "mpeg1video", 160, 120, 25, 1, 64, 2}, true},
    {"MpegProgramStreamMpeg2", "clip.vob", {"vob", "mpeg2video", 160, 120, 25, 1, 64, 2}, false},
};

class Playback : public testing::TestWithParam<PlaybackCase> {};

TEST_P(Playback, DeliversEveryFrameAsFFmpegDecodesIt) {
  const PlaybackCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.File(c.file);
  WriteMediaFile(path, c.recipe);
  const std::vector<Picture> expected = DecodeWithFFmpeg(path);
  ASSERT_EQ(expected.size(), static_cast<size_t>(c.recipe.frames));

  FilePlayback playback(path);
  ASSERT_EQ(playback.built, S_OK);
  const std::vector<std::u16string> names = FilterNames(playback.graph);
  EXPECT_EQ(std::count(names.begin(), names.end(), u"Media Splitter"), c.splitter ? 1 : 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), std::u16string(c.decoder)), 1);
  CLSID clsid = {};
  playback.source->GetClassID(&clsid);
  EXPECT_EQ(clsid, c.splitter ? CLSID_AsyncReader : CLSID_DemuxingSource);

  playback.Play(expected.size());
  ASSERT_TRUE(WaitForEnd(playback.watch, 60));
  const std::vector<Picture> seen = FrameRecorder::Get().Images();
  ASSERT_EQ(seen.size(), expected.size());
  // libjpeg-turbo's inverse DCT rounds a little differently from FFmpeg's;
  // every other decoder here is FFmpeg's, with its exact pictures.
  const int tolerance = std::u16string(c.decoder) == u"MJPEG Decompressor" ? 3 : 0;
  for (size_t i = 0; i < seen.size(); ++i) {
    ASSERT_EQ(seen[i].size(), expected[i].size()) << "frame " << i;
    int worst = 0;
    for (size_t b = 0; b < seen[i].size(); ++b) worst = std::max(worst, std::abs(int{seen[i][b]} - int{expected[i][b]}));
    ASSERT_LE(worst, tolerance) << "frame " << i;
  }
  // Start times from zero, rising by about a frame (the AVI muxer leaves a
  // gap where the encoder held a frame back).
  const std::vector<SeenFrame> frames = FrameRecorder::Get().Frames();
  const double frameTime = 1e7 * c.recipe.rateDen / c.recipe.rateNum;
  EXPECT_EQ(frames.front().timeStamp, 0);
  for (size_t i = 1; i < frames.size(); ++i) {
    const double step = static_cast<double>(frames[i].timeStamp - frames[i - 1].timeStamp);
    ASSERT_TRUE(step > frameTime / 2 && step < 2.5 * frameTime) << i << ": " << step;
  }
}

INSTANTIATE_TEST_SUITE_P(Containers, Playback, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<PlaybackCase>& info) { return info.param.name; });

TEST(PlaybackStop, StopWhilePlayingReturnsAndPlaysOnAfterwards) {
  TempDir dir;
  const std::string path = dir.File("long.mp4");
  WriteMediaFile(path, {"mp4", "libx264", 320, 240, 25, 1, 250, 2});
  FilePlayback playback(path);
  ASSERT_EQ(playback.built, S_OK);
  FrameRecorder::Get().Clear();
  ASSERT_TRUE(SUCCEEDED(playback.control->Run()));  // real time: 10 s of frames
  ASSERT_TRUE(FrameRecorder::Get().WaitFor(3, 10));
  EXPECT_EQ(playback.control->Stop(), S_OK);
  EXPECT_EQ(FrameRecorder::Get().Inside(), 0);
  const size_t seen = FrameRecorder::Get().Count();
  EXPECT_LT(seen, 250u);
  playback.Play(0);
  ASSERT_TRUE(WaitForEnd(playback.watch, 60));
  // Frames still inside the decoder at the stop are not played again.
  EXPECT_LE(FrameRecorder::Get().Count() + seen, 250u);
  EXPECT_GT(FrameRecorder::Get().Count(), 0u);
}

}  // namespace
