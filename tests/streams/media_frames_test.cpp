// Media-file streams through the exported calls hand out frame N as frame
// N, FFmpeg's Nth picture in presentation order, for files whose decoding
// order differs from it (B-frames, packed B-frames), for variable rates and
// for raw pictures whose rows are not a multiple of any block size, read
// straight from the demuxer's packets, across seeks and a stop;
// their length is the number of frames they play, and the end of a stream
// ends a waiting GetImage.
#include "stream_host.h"

#include "codecs/decoder_thread_budget.h"
#include "codecs/usable_cores.h"

#include <media_fixtures.h>
#include <support/dbg_capture.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

namespace {

using MediaFramesTest = StreamsTest;

struct TakenPicture {
  int64_t frameNumber;
  Picture picture;
};

size_t FrameBytes(int iSource) {
  VIDEOINFOHEADER format = {};
  if (!GetStreamFormat(iSource, &format)) return 0;
  return static_cast<size_t>((format.bmiHeader.biWidth * 3 + 3) & ~3) *
         static_cast<size_t>(std::abs(format.bmiHeader.biHeight));
}

// Takes up to `count` frames with waiting GetImage calls, which return null
// at the end of the stream. A wait that outlasts `seconds` stops every
// stream (which ends it) and counts as a hang.
struct Taken {
  std::vector<TakenPicture> frames;
  bool ended = false;  // a waiting GetImage returned null
  bool hung = false;
};
Taken TakeWaiting(int iSource, size_t count, double seconds = 20) {
  Taken taken;
  const size_t bytes = FrameBytes(iSource);
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;
  std::thread taker([&] {
    Taken local;
    while (local.frames.size() < count) {
      FrameData* frame = GetImage(iSource, 1);
      if (!frame || !frame->pImage) {
        local.ended = true;
        break;
      }
      local.frames.push_back({frame->frameNumber, Picture(frame->pImage, frame->pImage + bytes)});
    }
    std::lock_guard guard(lock);
    taken.frames = std::move(local.frames);
    taken.ended = local.ended;
    done = true;
    finished.notify_all();
  });
  std::unique_lock guard(lock);
  if (!finished.wait_for(guard, std::chrono::duration<double>(seconds), [&] { return done; })) {
    guard.unlock();
    StopAndWait();  // destroys the buffer, which ends the wait
    taker.join();
    taken.hung = true;
    return taken;
  }
  guard.unlock();
  taker.join();
  return taken;
}

// The largest difference of one byte in any row: a single damaged column
// shows, as it would not in a mean over the picture.
int MaxRowDifference(const Picture& a, const Picture& b) {
  if (a.size() != b.size()) return 256;
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int{a[i]} - int{b[i]}));
  return worst;
}

// Where in FFmpeg's frames a picture is, for the message.
long long FoundAt(const Picture& picture, const std::vector<Picture>& expected) {
  const auto at = std::find(expected.begin(), expected.end(), picture);
  return at == expected.end() ? -1 : static_cast<long long>(at - expected.begin());
}

void ExpectFrame(const TakenPicture& taken, int64_t number, const std::vector<Picture>& expected,
                 const std::string& what, int tolerance) {
  ASSERT_LT(number, static_cast<int64_t>(expected.size())) << what;
  EXPECT_EQ(taken.frameNumber, number) << what;
  EXPECT_LE(MaxRowDifference(taken.picture, expected[number]), tolerance)
      << what << ": the picture of frame " << number << " is FFmpeg's frame " << FoundAt(taken.picture, expected);
}

// Colour that changes sharply from one chroma sample to the next, where
// chroma brought to full size by interpolation and by repetition differ
// most; the ramp in luma moves from frame to frame.
void DrawColourStripes(AVFrame* frame, int index) {
  for (int y = 0; y < frame->height; ++y)
    for (int x = 0; x < frame->width; ++x)
      frame->data[0][y * frame->linesize[0] + x] = static_cast<uint8_t>((x + 2 * y + 5 * index) & 0xFF);
  const AVPixFmtDescriptor* pixels = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
  for (int plane = 1; plane < 3; ++plane)
    for (int y = 0; y < AV_CEIL_RSHIFT(frame->height, pixels->log2_chroma_h); ++y)
      for (int x = 0; x < AV_CEIL_RSHIFT(frame->width, pixels->log2_chroma_w); ++x)
        frame->data[plane][y * frame->linesize[plane] + x] = ((plane == 1 ? x : y) + index) % 2 ? 48 : 208;
}

struct FileCase {
  const char* name;
  const char* file;
  ClipRecipe recipe;
  // The largest difference of a byte from FFmpeg's picture: libjpeg-turbo's
  // inverse DCT rounds a little differently from FFmpeg's.
  int tolerance = 0;
  // The ffmpeg tool's arguments before the file's name, for a file made as
  // the tool makes it rather than from the recipe (which then only tells
  // what the file is).
  const char* tool = nullptr;
};

const FileCase kFiles[] = {
    {"H264BFramesAvi", "h264.avi", {.container = "avi", .codec = "libx264", .frames = 100, .bFrames = 3, .gop = 25}},
    // libxvid packs B-frames into the packet of the frame before them (with
    // an empty one in its place) when it writes AVI.
    {"Mpeg4PackedBFramesAvi", "xvid.avi", {.container = "avi", .codec = "libxvid", .frames = 75, .bFrames = 2}},
    {"VariableRateMkv",
     "variable.mkv",
     {.container = "matroska", .codec = "libx264", .frames = 100, .bFrames = 2, .gop = 20, .variableRate = true}},
    // An odd width goes through the decoder's raw unpacking, an even one
    // through the colour space converter; neither row is a multiple of 16.
    {"RawI420OddWidthMkv",
     "i420-333.mkv",
     {.container = "matroska", .codec = "rawvideo", .width = 333, .height = 98, .frames = 60, .pixels = "yuv420p"}},
    {"RawI420EvenWidthMkv",
     "i420-334.mkv",
     {.container = "matroska", .codec = "rawvideo", .width = 334, .height = 98, .frames = 60, .pixels = "yuv420p"}},
    {"H264BFramesAwkwardWidthMp4",
     "h264-334.mp4",
     {.container = "mp4", .codec = "libx264", .width = 334, .height = 98, .frames = 80, .bFrames = 3, .gop = 20}},
    // An ordinary .mpg file: an MPEG-1 system stream through the file source
    // and its splitter. Its pictures span several of the stream's packets,
    // so that a seek lands in the middle of one.
    {"Mpeg1SystemMpg",
     "clip.mpg",
     {.container = "mpeg", .codec = "mpeg1video", .width = 320, .height = 240},
     0,
     "-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 60 -c:v mpeg1video -bf 2 -g 12 -b:v 800k -f mpeg"},
    // HD video names its colour matrix, BT.709, as phones and cameras write.
    {"H264Bt709Mp4",
     "bt709.mp4",
     {.container = "mp4", .codec = "libx264", .width = 320, .height = 240},
     0,
     "-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 60 -c:v libx264 -bf 2 -g 20 -colorspace bt709 "
     "-color_primaries bt709 -color_trc bt709"},
    // Motion JPEG in AVI goes through libjpeg-turbo, with subsampled colour
    // at an odd and at an even width.
    {"Mjpeg420OddWidthAvi",
     "mjpeg-333.avi",
     {.container = "avi",
      .codec = "mjpeg",
      .width = 333,
      .height = 98,
      .frames = 60,
      .pixels = "yuvj420p",
      .draw = DrawColourStripes},
     3},
    {"Mjpeg422Avi",
     "mjpeg-334.avi",
     {.container = "avi",
      .codec = "mjpeg",
      .width = 334,
      .height = 98,
      .frames = 60,
      .pixels = "yuvj422p",
      .draw = DrawColourStripes},
     3},
};

class MediaFrames : public MediaFramesTest, public testing::WithParamInterface<FileCase> {
 protected:
  void SetUp() override {
    MediaFramesTest::SetUp();
    path_ = dir_.File(GetParam().file);
    const FileCase& file = GetParam();
    if (file.tool)
      ASSERT_TRUE(RunFFmpeg(std::string(file.tool) + " '" + path_ + "'"));
    else
      WriteMediaFile(path_, file.recipe);
    // The ffmpeg tool's pictures, colour matrix and all.
    expected_ = DecodeWithFFmpegTool(path_, file.recipe.width, file.recipe.height);
    ASSERT_GT(expected_.size(), 50u);
  }

  TempDir dir_;
  std::string path_;
  std::vector<Picture> expected_;
};

// Every frame in turn, the end, then seeks to frames in random order, each
// followed by a few frames, a stop and a play that goes on, and a seek
// after it: numbers and pictures are FFmpeg's.
TEST_P(MediaFrames, EveryFrameAndEverySeekTargetIsFFmpegsFrame) {
  const int64_t count = static_cast<int64_t>(expected_.size());
  DbgCapture log;
  ASSERT_EQ(InitVideo(0, AsPath(Utf16(path_)), 0), 1) << log.Text();
  __int64 length = 0;
  ASSERT_EQ(AviGetDuration(0, &length), 1);
  EXPECT_EQ(length, count);
  ASSERT_EQ(AviSetRate(1000), 1);
  ASSERT_EQ(PlayVideo(), 1);

  const Taken all = TakeWaiting(0, expected_.size() + 1);
  ASSERT_FALSE(all.hung) << "the stream's end never reached GetImage after " << all.frames.size() << " frames";
  EXPECT_TRUE(all.ended);
  ASSERT_EQ(all.frames.size(), expected_.size());
  for (size_t i = 0; i < all.frames.size(); ++i) {
    ExpectFrame(all.frames[i], static_cast<int64_t>(i), expected_, "playing through", GetParam().tolerance);
    if (HasFailure()) return;
  }
  // The end stays until a seek.
  EXPECT_EQ(GetImage(0, 1), nullptr);

  std::mt19937 random(20);
  std::uniform_int_distribution<int64_t> anyFrame(0, count - 1);
  for (int seek = 0; seek < 20; ++seek) {
    __int64 target = anyFrame(random);
    const std::string what = "seek to " + std::to_string(target);
    ASSERT_EQ(AviSetPosition(&target, nullptr), 1) << what;
    const size_t wanted = static_cast<size_t>(std::min<int64_t>(3, count - target));
    const Taken after = TakeWaiting(0, wanted);
    ASSERT_FALSE(after.hung) << what;
    ASSERT_EQ(after.frames.size(), wanted) << what;
    for (size_t i = 0; i < after.frames.size(); ++i)
      ExpectFrame(after.frames[i], target + i, expected_, what, GetParam().tolerance);
    if (HasFailure()) return;
  }

  __int64 middle = count / 2;
  ASSERT_EQ(AviSetPosition(&middle, nullptr), 1);
  ASSERT_EQ(TakeWaiting(0, 2).frames.size(), 2u);
  ASSERT_TRUE(StopAndWait());
  // The play goes on with the first frame that did not reach the host.
  const int64_t next = GetFrame(0);
  ASSERT_GE(next, middle + 2);
  ASSERT_LT(next, count - 3);
  ASSERT_EQ(PlayVideo(), 1);
  const Taken resumed = TakeWaiting(0, 3);
  ASSERT_EQ(resumed.frames.size(), 3u);
  for (size_t i = 0; i < resumed.frames.size(); ++i)
    ExpectFrame(resumed.frames[i], next + static_cast<int64_t>(i), expected_, "after the stop", GetParam().tolerance);
  __int64 start = 0;
  ASSERT_EQ(AviSetPosition(&start, nullptr), 1);
  const Taken again = TakeWaiting(0, 3);
  ASSERT_EQ(again.frames.size(), 3u);
  for (size_t i = 0; i < again.frames.size(); ++i)
    ExpectFrame(again.frames[i], static_cast<int64_t>(i), expected_, "seek to 0 after the stop", GetParam().tolerance);
}

INSTANTIATE_TEST_SUITE_P(Files, MediaFrames, testing::ValuesIn(kFiles),
                         [](const testing::TestParamInfo<FileCase>& info) { return info.param.name; });

// The length a host reads up to is the number of frames the stream plays,
// and the frame after the last is the end, whatever the container, the
// rate, or an audio stream beside, before or beyond the video.
TEST_F(MediaFramesTest, TheLengthIsTheNumberOfFramesPlayed) {
  struct Rate {
    int num, den;
    bool variable;
  };
  const Rate rates[] = {{24, 1, false}, {25, 1, false}, {30000, 1001, false}, {30, 1, false}, {25, 1, true}};
  struct Container {
    const char* muxer;
    const char* extension;
    const char* codec;
    const char* audio;
  };
  const Container containers[] = {{"avi", "avi", "mpeg4", "mp2"},      {"mp4", "mp4", "libx264", "aac"},
                                  {"matroska", "mkv", "libx264", "aac"}, {"webm", "webm", "libvpx", "libvorbis"},
                                  {"mov", "mov", "mpeg4", "aac"},        {"mpegts", "ts", "mpeg2video", "mp2"}};
  std::vector<std::pair<std::string, ClipRecipe>> files;
  for (const Container& c : containers) {
    for (const Rate& r : rates) {
      // An AVI has one rate: its frames are its time.
      if (r.variable && std::string(c.muxer) == "avi") continue;
      ClipRecipe recipe{.container = c.muxer, .codec = c.codec, .rateNum = r.num, .rateDen = r.den, .frames = 41,
                        .bFrames = 2, .variableRate = r.variable};
      const std::string name = std::string(c.muxer) + "-" + std::to_string(r.num) + "-" + std::to_string(r.den) +
                               (r.variable ? "-variable" : "");
      files.emplace_back(name + "." + c.extension, recipe);
      recipe.audio = c.audio;
      files.emplace_back(name + "-audio." + c.extension, recipe);
      recipe.audioFirst = true;
      files.emplace_back(name + "-audio-first." + c.extension, recipe);
    }
    // A second of video, three of audio.
    ClipRecipe longAudio{.container = c.muxer, .codec = c.codec, .frames = 25, .bFrames = 2, .audio = c.audio,
                         .audioSeconds = 3};
    files.emplace_back(std::string(c.muxer) + "-long-audio." + c.extension, longAudio);
  }
  // FFmpeg's own choice for an MKV: H.264 and AAC, 100 frames.
  files.emplace_back("default.mkv", ClipRecipe{.container = "matroska", .codec = "libx264", .frames = 100,
                                               .bFrames = 3, .gop = 250, .audio = "aac"});

  TempDir dir;
  for (const auto& [name, recipe] : files) {
    SCOPED_TRACE(name);
    const std::string path = dir.File(name);
    WriteMediaFile(path, recipe);
    const size_t frames = DecodeWithFFmpeg(path).size();
    ASSERT_EQ(frames, static_cast<size_t>(recipe.frames));
    DbgCapture log;
    ASSERT_EQ(InitVideo(0, AsPath(Utf16(path)), 0), 1) << log.Text();
    __int64 length = 0;
    EXPECT_EQ(AviGetDuration(0, &length), 1);
    EXPECT_EQ(length, recipe.frames);
    ASSERT_EQ(AviSetRate(1000), 1);
    ASSERT_EQ(PlayVideo(), 1);
    const Taken taken = TakeWaiting(0, frames + 1);
    ASSERT_FALSE(taken.hung) << "no end after " << taken.frames.size() << " frames";
    EXPECT_TRUE(taken.ended);
    EXPECT_EQ(taken.frames.size(), frames);
    if (!taken.frames.empty()) {
      EXPECT_EQ(taken.frames.back().frameNumber, static_cast<int64_t>(frames) - 1);
    }
    ASSERT_TRUE(StopAndWait());
  }
}

#ifndef __SANITIZE_THREAD__
void PlayTogether(const std::string& path, const char* codec, int budget) {
  // Motion JPEG's workers decode with libjpeg-turbo, whose inverse DCT
  // rounds a little apart from FFmpeg's.
  const bool jpeg = std::string(codec) == "mjpeg";
  const int bFrames = jpeg ? 0 : 2;
  WriteMediaFile(path, {.container = "matroska", .codec = codec, .frames = 30, .bFrames = bFrames, .gop = 10});
  const std::vector<Picture> expected = DecodeWithFFmpeg(path);
  ASSERT_EQ(expected.size(), 30u);
  const auto threadsInProcess = [] {
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<int>(std::distance(begin(tasks), end(tasks)));
  };

  constexpr int kStreams = 4;
  for (int i = 0; i < kStreams; ++i) ASSERT_EQ(InitVideo(i, AsPath(Utf16(path)), i), 1);
  ASSERT_EQ(DecoderThreadsInUse().decoders, kStreams);
  const int connected = threadsInProcess();
  ASSERT_EQ(AviSetRate(1000), 1);
  ASSERT_EQ(PlayVideo(), 1);
  const int even = std::min((budget + kStreams - 1) / kStreams, 16);
  EXPECT_EQ(DecoderThreadsInUse().threads, kStreams * even);
  for (int i = 0; i < kStreams; ++i) {
    const Taken taken = TakeWaiting(i, expected.size() + 1);
    ASSERT_FALSE(taken.hung) << "stream " << i;
    ASSERT_EQ(taken.frames.size(), expected.size()) << "stream " << i;
    for (size_t n = 0; n < taken.frames.size(); ++n)
      ExpectFrame(taken.frames[n], static_cast<int64_t>(n), expected, "stream " + std::to_string(i), jpeg ? 3 : 0);
    if (::testing::Test::HasFailure()) return;
  }
  // Connected, the decoders had frame threads as they came, the whole
  // budget for the first; playing, a part each, fewer in all than the
  // streams' threads that started with the play. (Workers that decode ahead
  // start with the frames they are given, so only the budget shows them.)
  if (!jpeg) {
    EXPECT_LT(threadsInProcess(), connected);
  }
  ASSERT_TRUE(StopAndWait());
}
#endif

// Streams that connect one after another and then play together decode
// with an even part of the decoder threads each, FFmpeg's pictures still:
// the first, which connected alone and took the whole budget, opens again
// with its part as it starts (its frame threads, or for Motion JPEG the
// workers that decode ahead), and gives back the threads it had. Each
// codec in a library of its own, whose streams hold no share yet.
class PlayingTogether : public MediaFramesTest, public testing::WithParamInterface<const char*> {};

TEST_P(PlayingTogether, StreamsShareTheDecoderThreadsEvenly) {
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "decoders keep to one thread under the thread sanitizer";
#else
  const int budget = UsableCores();
  if (budget < 4) GTEST_SKIP() << "every part is one thread on " << budget << " cores";
  TempDir dir;
  PlayTogether(dir.File(std::string(GetParam()) + ".mkv"), GetParam(), budget);
#endif
}

INSTANTIATE_TEST_SUITE_P(Codecs, PlayingTogether, testing::Values("libx264", "mjpeg"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
