// Media files whose first stream is not video, and uncompressed pictures of
// every layout, through the media-file road: each plays its first video
// stream, tells that stream's format and length, numbers its frames and
// hands out FFmpeg's pictures of them.
#include "stream_host.h"

#include <avi_fixtures.h>
#include <media_fixtures.h>
#include <support/dbg_capture.h>
#include <support/picture_compare.h>

#include <algorithm>
#include <cstring>

namespace {

using FileFormatsTest = StreamsTest;

constexpr LONG kWidth = 162, kHeight = 120;  // rows of 486 bytes, padded to 488

size_t Stride(LONG width) {
  return static_cast<size_t>((width * 3 + 3) & ~3);
}

// Every frame handed out is a 24-bit RGB bitmap of the stream's size, and
// the stream's format says so.
void ExpectDeliveredFormat(const VIDEOINFOHEADER& format, LONG width, LONG height, REFERENCE_TIME frameTime) {
  const BITMAPINFOHEADER& header = format.bmiHeader;
  EXPECT_EQ(header.biWidth, width);
  EXPECT_EQ(header.biHeight, height);
  EXPECT_EQ(header.biBitCount, 24);
  EXPECT_EQ(header.biCompression, static_cast<DWORD>(BI_RGB));
  EXPECT_EQ(header.biSizeImage, Stride(width) * static_cast<size_t>(height));
  EXPECT_EQ(format.AvgTimePerFrame, frameTime);
}

// Every frame of the stream, played from the start at a high rate.
std::vector<TakenPicture> PlayEveryFrame(int iSource, size_t frames) {
  EXPECT_EQ(AviSetRate(1000), 1);
  EXPECT_EQ(PlayVideo(), 1);
  std::vector<TakenPicture> taken = TakePictures(iSource, frames, 20);
  EXPECT_TRUE(StopAndWait());
  return taken;
}

// Frame i is numbered i and has the picture of FFmpeg's frame i, row by
// row.
void ExpectFFmpegFrames(const std::vector<TakenPicture>& taken, const std::vector<Picture>& expected, LONG width,
                        LONG height) {
  ASSERT_EQ(taken.size(), expected.size());
  for (size_t i = 0; i < taken.size(); ++i) {
    ASSERT_EQ(taken[i].frameNumber, static_cast<int64_t>(i));
    const RowDifference difference = CompareRows(taken[i].picture, expected[i], width, height);
    ASSERT_EQ(difference.worst, 0) << "frame " << i << ": " << difference;
  }
}

struct AudioFirstCase {
  const char* name;
  const char* file;
  ClipRecipe recipe;
};

const AudioFirstCase kAudioFirst[] = {
    {"Matroska", "audio-first.mkv",
     {.container = "matroska", .codec = "mpeg4", .width = kWidth, .height = kHeight, .frames = 30, .audio = "mp2",
      .audioFirst = true}},
    {"Mp4", "audio-first.mp4",
     {.container = "mp4", .codec = "mpeg4", .width = kWidth, .height = kHeight, .frames = 30, .audio = "aac",
      .audioFirst = true}},
};

class AudioFirstFiles : public FileFormatsTest, public testing::WithParamInterface<AudioFirstCase> {};

// The graph plays the file's video stream; the format, the length and so
// the frame numbers and a recording's size come from that stream too.
TEST_P(AudioFirstFiles, TellTheirVideoStreamsFormatLengthAndFrames) {
  TempDir dir;
  const std::string path = dir.File(GetParam().file);
  WriteMediaFile(path, GetParam().recipe);
  const std::vector<Picture> expected = DecodeWithFFmpeg(path);
  ASSERT_EQ(expected.size(), 30u);

  DbgCapture log;
  ASSERT_EQ(InitVideo(0, AsPath(Utf16(path)), 0), 1);
  VIDEOINFOHEADER format = {};
  ASSERT_EQ(GetStreamFormat(0, &format), 1) << log.Text();
  ExpectDeliveredFormat(format, kWidth, kHeight, 400000);
  __int64 frames = 0;
  EXPECT_EQ(AviGetDuration(0, &frames), 1);
  EXPECT_EQ(frames, 30);
  EXPECT_EQ(log.Text().find("Failed"), std::string::npos) << log.Text();

  // The three-argument AviCreate takes the stream's size.
  const std::string recording = dir.File("recording.avi");
  ASSERT_EQ(AviCreate(0, const_cast<char*>(recording.c_str()), 25), 1) << log.Text();
  ASSERT_EQ(AviInit(0), 1);

  const std::vector<TakenPicture> taken = PlayEveryFrame(0, expected.size());
  ExpectFFmpegFrames(taken, expected, kWidth, kHeight);
  for (const TakenPicture& frame : taken) ASSERT_EQ(AviAddFrame(0, const_cast<BYTE*>(frame.picture.data())), 1);
  ASSERT_EQ(AviClose(0), 1);
  const std::vector<Picture> recorded = DecodeWithFFmpeg(recording);
  ASSERT_EQ(recorded.size(), taken.size());
  for (size_t i = 0; i < recorded.size(); ++i) ASSERT_EQ(recorded[i], taken[i].picture) << "frame " << i;
}

INSTANTIATE_TEST_SUITE_P(Files, AudioFirstFiles, testing::ValuesIn(kAudioFirst),
                         [](const testing::TestParamInfo<AudioFirstCase>& info) { return info.param.name; });

// The ffmpeg tool's test picture, which has every colour of a palette
// somewhere and a moving part in every frame, `width` pixels wide.
std::string TestSource(LONG width) {
  return "-f lavfi -i testsrc=size=" + std::to_string(width) + "x" + std::to_string(kHeight) +
         ":rate=25:duration=0.4 ";
}

// An AVI of raw bitmaps stored top-down (a negative height), written by the
// platform's AVI writer: each frame is the ffmpeg tool's picture of a
// bottom-up file, with its rows in the other order.
void WriteTopDownAvi(const std::string& path, const std::string& bottomUp, WORD bitCount,
                     const avitest::Bytes& palette = {}) {
  const std::vector<Picture> pictures = DecodeWithFFmpegTool(bottomUp, kWidth, kHeight);
  ASSERT_FALSE(pictures.empty());
  const size_t from = Stride(kWidth), to = (static_cast<size_t>(kWidth) * bitCount / 8 + 3) & ~size_t{3};
  std::vector<avitest::Sample> samples;
  for (const Picture& picture : pictures) {
    avitest::Bytes frame(to * kHeight, 0);
    for (LONG y = 0; y < kHeight; ++y) {
      const BYTE* source = picture.data() + from * (kHeight - 1 - y);  // row y from the top
      BYTE* target = frame.data() + to * y;
      for (LONG x = 0; x < kWidth; ++x) {
        if (bitCount == 8) {
          // The nearest of the palette's colours.
          size_t best = 0;
          int bestDistance = INT32_MAX;
          for (size_t c = 0; c < palette.size() / 4; ++c) {
            int distance = 0;
            for (int k = 0; k < 3; ++k) distance += std::abs(int(palette[4 * c + k]) - int(source[3 * x + k]));
            if (distance < bestDistance) bestDistance = distance, best = c;
          }
          target[x] = static_cast<BYTE>(best);
        } else {
          std::copy_n(source + 3 * x, 3, target + x * bitCount / 8);
        }
      }
    }
    samples.push_back({std::move(frame), true});
  }
  BITMAPINFOHEADER header = avitest::DibHeader(kWidth, -kHeight, bitCount);
  header.biClrUsed = static_cast<DWORD>(palette.size() / 4);
  avitest::WriteAvi(path, avitest::VideoInfo(kWidth, kHeight, 25), avitest::FormatBlock(header, palette), samples);
}

// Sixteen colours, as RGBQUADs.
avitest::Bytes SixteenColours() {
  avitest::Bytes palette;
  for (int c = 0; c < 16; ++c) {
    const BYTE quad[4] = {static_cast<BYTE>((c & 1) * 255), static_cast<BYTE>((c >> 1 & 1) * 200),
                          static_cast<BYTE>((c >> 2 & 1) * 255), 0};
    palette.insert(palette.end(), quad, quad + 4);
    if (c & 8) palette[palette.size() - 4] = palette[palette.size() - 3] = 128;
  }
  return palette;
}

struct RawCase {
  const char* name;
  const char* file;
  // The ffmpeg tool's output options; none for a file written top-down.
  const char* encode;
  WORD topDownBits = 0;
  bool palette = false;
};

const RawCase kRawCases[] = {
    {"Avi24BottomUp", "bgr24.avi", "-c:v rawvideo -pix_fmt bgr24"},
    {"Avi32BottomUp", "bgra.avi", "-c:v rawvideo -pix_fmt bgra"},
    {"Avi8Palette", "pal8.avi", "-c:v rawvideo -pix_fmt pal8"},
    {"Avi24TopDown", "top24.avi", nullptr, 24},
    {"Avi32TopDown", "top32.avi", nullptr, 32},
    {"Avi8PaletteTopDown", "top8.avi", nullptr, 8, true},
    {"MovRgb24", "rgb24.mov", "-c:v rawvideo -pix_fmt rgb24"},
    {"MovArgb", "argb.mov", "-c:v rawvideo -pix_fmt argb"},
    {"MovUyvy", "uyvy.mov", "-c:v rawvideo -pix_fmt uyvy422"},
    {"MkvGrey", "grey.mkv", "-c:v rawvideo -pix_fmt gray"},
    {"MkvYuv422p", "yuv422p.mkv", "-c:v rawvideo -pix_fmt yuv422p"},
    {"MkvI420", "i420.mkv", "-c:v rawvideo -pix_fmt yuv420p"},
    {"MkvBgr24", "bgr24.mkv", "-c:v rawvideo -pix_fmt bgr24 -allow_raw_vfw 1"},
};

class UncompressedFiles : public FileFormatsTest, public testing::WithParamInterface<RawCase> {};

TEST_P(UncompressedFiles, PlayAsFFmpegDecodesThem) {
  const RawCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.File(c.file);
  if (c.encode) {
    ASSERT_TRUE(RunFFmpeg(TestSource(kWidth) + c.encode + " '" + path + "'"));
  } else {
    const std::string bottomUp = dir.File("bottom-up.avi");
    ASSERT_TRUE(RunFFmpeg(TestSource(kWidth) + "-c:v rawvideo -pix_fmt bgr24 '" + bottomUp + "'"));
    WriteTopDownAvi(path, bottomUp, c.topDownBits, c.palette ? SixteenColours() : avitest::Bytes{});
  }
  const std::vector<Picture> expected = DecodeWithFFmpegTool(path, kWidth, kHeight);
  ASSERT_EQ(expected.size(), 10u);

  DbgCapture log;
  ASSERT_EQ(InitVideo(0, AsPath(Utf16(path)), 0), 1) << log.Text();
  VIDEOINFOHEADER format = {};
  ASSERT_EQ(GetStreamFormat(0, &format), 1);
  ExpectDeliveredFormat(format, kWidth, kHeight, 400000);
  __int64 frames = 0;
  EXPECT_EQ(AviGetDuration(0, &frames), 1);
  EXPECT_EQ(frames, 10);
  ExpectFFmpegFrames(PlayEveryFrame(0, expected.size()), expected, kWidth, kHeight);
}

INSTANTIATE_TEST_SUITE_P(Files, UncompressedFiles, testing::ValuesIn(kRawCases),
                         [](const testing::TestParamInfo<RawCase>& info) { return info.param.name; });

}  // namespace
