// Seeking in frames: after a seek to frame N the first frame delivered is
// frame N, also for codecs that reorder frames; the stop ends the stream.
#include "media_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Targets and ranges in the tests are fixed frame numbers, so a recipe needs more than 50 frames;
// the cases here have 80 or 120. The name becomes part of the test's name, so it must be unique
// and hold only letters, digits and underscores.
struct SeekCase {
  const char* name;
  const char* file;
  ClipRecipe recipe;
};

const SeekCase kCases[] = {
    {"Mp4H264BFrames", "clip.mp4", {"mp4", "libx264", 160, 120, 25, 1, 80, 3, 25}},
    // The MP4's length lacks nearly all of the last frame (as muxers write it
    // when packets come without durations), so its average rate is a frame
    // in 120 too high.
    {"Mp4H264ShortLength", "short.mp4", {"mp4", "libx264", 160, 120, 30, 1, 120, 2, 30, nullptr, false, 0.02}},
    {"TsMpeg2BFrames", "clip.ts", {"mpegts", "mpeg2video", 160, 120, 25, 1, 80, 2, 15}},
    {"VobMpeg2BFrames", "clip.vob", {"vob", "mpeg2video", 160, 120, 25, 1, 80, 2, 15}},
    {"Mpeg1SystemBFrames", "clip.mpg", {"mpeg", "mpeg1video", 160, 120, 25, 1, 80, 2, 15}},
    {"AviMpeg4", "clip.avi", {"avi", "mpeg4", 160, 120, 25, 1, 80, 0, 20}},
    {"MkvVp9", "clip.mkv", {"matroska", "libvpx-vp9", 160, 120, 25, 1, 80, 0, 30}},
};

// Each test writes its own clip and has FFmpeg decode it in full. A picture's index in expected_
// is its frame number, which is what lets a seek to N be checked against expected_[N].
class Seeking : public testing::TestWithParam<SeekCase> {
 protected:
  void SetUp() override {
    path_ = dir_.File(GetParam().file);
    WriteMediaFile(path_, GetParam().recipe);
    expected_ = DecodeWithFFmpeg(path_);
    // A frame lost in encoding or decoding would shift every later index, so the count is settled
    // first; a fatal failure here keeps the test body from running.
    ASSERT_EQ(expected_.size(), static_cast<size_t>(GetParam().recipe.frames));
  }

  // Pauses, moves to [from, to) in frames and plays; the pictures delivered.
  std::vector<Picture> PlayRange(FilePlayback& playback, LONGLONG from, LONGLONG to) {
    // At this rate 80 frames at 25 a second, 3.2 s of video, are due within 3.2 ms, so the clock
    // hardly holds playback back. The checks in this method are EXPECTs because ASSERT needs a
    // function returning void; callers check the size of the result.
    EXPECT_EQ(playback.seeking->SetRate(1000.0), S_OK);
    EXPECT_TRUE(SUCCEEDED(playback.control->Pause()));
    // Paused, the renderer holds one frame and nothing else moves.
    OAFilterState state;
    // Waits up to 10 s for the pause to complete. Clearing the recorder earlier could let a late
    // frame of the previous range in among the new ones.
    EXPECT_EQ(playback.control->GetState(10000, &state), S_OK);
    // The end signal and the recorded frames of an earlier range go before the seek, or WaitForEnd
    // could return at once and old pictures would be counted.
    ResetEnd(playback.watch);
    FrameRecorder::Get().Clear();
    FrameRecorder::Get().KeepImages(expected_.size());
    LONGLONG current = from, stop = to;
    EXPECT_EQ(playback.seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop,
                                             AM_SEEKING_AbsolutePositioning),
              S_OK);
    EXPECT_TRUE(SUCCEEDED(playback.control->Run()));
    EXPECT_TRUE(WaitForEnd(playback.watch, 60));
    return FrameRecorder::Get().Images();
  }

  TempDir dir_;
  std::string path_;
  std::vector<Picture> expected_;
};

TEST_P(Seeking, FirstFrameAfterASeekIsTheOneAskedFor) {
  FilePlayback playback(path_);
  ASSERT_EQ(playback.built, S_OK);
  // PlayRange passes plain frame numbers, so the frame format has to be set before it is called;
  // the duration below is in frames for the same reason.
  ASSERT_EQ(playback.seeking->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
  LONGLONG duration = 0;
  ASSERT_EQ(playback.seeking->GetDuration(&duration), S_OK);
  // Every frame that plays, however short the last one.
  EXPECT_EQ(duration, GetParam().recipe.frames);

  const LONGLONG end = GetParam().recipe.frames;
  // One playback serves all targets, so each later seek starts from a stream that has ended: back
  // from 50 to 7, to the start, then to the last frame. With 80 frames the targets give 30, 73, 80
  // and 1 pictures.
  for (LONGLONG target : {LONGLONG{50}, LONGLONG{7}, LONGLONG{0}, end - 1}) {
    const std::vector<Picture> seen = PlayRange(playback, target, end);
    ASSERT_FALSE(seen.empty()) << "seek to " << target;
    // Used only in the failure message. A picture that matches no expected frame shows as the
    // frame count, one past the last index.
    const auto firstAt = std::find(expected_.begin(), expected_.end(), seen.front()) - expected_.begin();
    const auto lastAt = std::find(expected_.begin(), expected_.end(), seen.back()) - expected_.begin();
    ASSERT_EQ(seen.size(), static_cast<size_t>(end - target))
        << "seek to " << target << ": frames " << firstAt << " to " << lastAt;
    for (size_t i = 0; i < seen.size(); ++i)
      ASSERT_TRUE(seen[i] == expected_[target + i]) << "seek to " << target << ", frame " << i;
  }
}

TEST_P(Seeking, TheStopPositionEndsTheStream) {
  FilePlayback playback(path_);
  ASSERT_EQ(playback.built, S_OK);
  ASSERT_EQ(playback.seeking->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
  // The stop is exclusive: frames 13 to 28 play, 29 - 13 = 16 pictures.
  const std::vector<Picture> seen = PlayRange(playback, 13, 29);
  ASSERT_EQ(seen.size(), 16u);
  for (size_t i = 0; i < seen.size(); ++i) ASSERT_TRUE(seen[i] == expected_[13 + i]) << i;
  LONGLONG current = 0, stop = 0;
  ASSERT_EQ(playback.seeking->GetPositions(&current, &stop), S_OK);
  EXPECT_EQ(stop, 29);
}

INSTANTIATE_TEST_SUITE_P(Codecs, Seeking, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<SeekCase>& info) { return info.param.name; });

// Each round seeks the running graph, stops it at once and runs it again, with targets jumping
// both ways. The last seek then shows that these interruptions left nothing behind that shifts the
// position.
TEST(SeekingStops, StopRightAfterASeekReturnsAndTheNextSeekStillHolds) {
  TempDir dir;
  const std::string path = dir.File("clip.mp4");
  WriteMediaFile(path, {"mp4", "libx264", 320, 240, 25, 1, 120, 2, 25});
  const std::vector<Picture> expected = DecodeWithFFmpeg(path);
  FilePlayback playback(path);
  ASSERT_EQ(playback.built, S_OK);
  ASSERT_EQ(playback.seeking->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
  ASSERT_TRUE(SUCCEEDED(playback.control->Run()));  // real time
  for (LONGLONG target : {100, 3, 77, 40, 111, 0, 64}) {
    LONGLONG current = target;
    // A null stop with NoPositioning leaves the stop position as it was.
    ASSERT_EQ(playback.seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, nullptr,
                                             AM_SEEKING_NoPositioning),
              S_OK);
    EXPECT_EQ(playback.control->Stop(), S_OK);
    EXPECT_EQ(FrameRecorder::Get().Inside(), 0);
    ASSERT_TRUE(SUCCEEDED(playback.control->Run()));
  }
  // Same order as in PlayRange: pause, wait, clear, seek, run. Only then is the first recorded
  // picture sure to come from the seek to 90.
  EXPECT_TRUE(SUCCEEDED(playback.control->Pause()));
  OAFilterState state;
  EXPECT_EQ(playback.control->GetState(10000, &state), S_OK);
  FrameRecorder::Get().Clear();
  FrameRecorder::Get().KeepImages(1);
  LONGLONG current = 90;
  ASSERT_EQ(playback.seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
            S_OK);
  ASSERT_TRUE(SUCCEEDED(playback.control->Run()));
  ASSERT_TRUE(FrameRecorder::Get().WaitFor(1, 30));
  EXPECT_TRUE(FrameRecorder::Get().Images().front() == expected[90]);
}

TEST(SeekingTimeFormats, MediaTimeAndFramesConvert) {
  TempDir dir;
  const std::string path = dir.File("clip.mkv");
  WriteMediaFile(path, {"matroska", "mjpeg", 64, 48, 30000, 1001, 30});
  FilePlayback playback(path);
  ASSERT_EQ(playback.built, S_OK);
  EXPECT_EQ(playback.seeking->IsFormatSupported(&TIME_FORMAT_FRAME), S_OK);
  EXPECT_EQ(playback.seeking->IsFormatSupported(&TIME_FORMAT_MEDIA_TIME), S_OK);
  LONGLONG frames = 0;
  // 30 frames of 1001/30000 s last 1.001 s, which is 10010000 units of 100 ns.
  ASSERT_EQ(playback.seeking->ConvertTimeFormat(&frames, &TIME_FORMAT_FRAME, 10010000, &TIME_FORMAT_MEDIA_TIME), S_OK);
  EXPECT_EQ(frames, 30);
  LONGLONG duration = 0;
  // No time format was set, so the duration comes in the default, media time. The tolerance is one
  // millisecond, the usual step of Matroska timestamps.
  ASSERT_EQ(playback.seeking->GetDuration(&duration), S_OK);
  EXPECT_NEAR(duration, 10010000, 10000);  // 30 frames at 29.97 in 100-ns units
}

}  // namespace
