// tobrix play: every frame through the player, and the contact sheet.
#include <avi_fixtures.h>
#include <support/picture_compare.h>

#include <filesystem>
#include <fstream>

#include "tool_fixture.h"

namespace {

// The top-down rows [top, top + h) and columns [left, left + w) of a
// bottom-up picture as FFmpeg's decoding gives it.
std::vector<uint8_t> Crop(const Picture& picture, int width, int height, int left, int top, int w, int h) {
  // Rows are padded to a multiple of 4 bytes: a width of 160 gives 480 and needs no padding, while
  // 161 gives 483, rounded up to 484.
  const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
  std::vector<uint8_t> part;
  for (int y = top; y < top + h; ++y) {
    // The bottom row is stored first, so top-down row 0 of a picture 120 high is stored row 119.
    // The rows are copied without their padding, which lets crops from pictures of different
    // widths be compared.
    const uint8_t* row = picture.data() + (height - 1 - y) * stride + left * 3;
    part.insert(part.end(), row, row + w * 3);
  }
  return part;
}

TEST_F(ToolTest, PlayCountsEveryFrame) {
  const std::string avi = Clip("clip.avi", "avi", "mjpeg", 50);
  const ToolResult result = RunTobrix({"play", avi});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // The expected text stops before the playing rate, which differs from run to run.
  EXPECT_EQ(result.out.rfind("played " + avi + ": 50 frames of 160x120 at ", 0), 0u) << result.out;
}

TEST_F(ToolTest, ContactSheetIsAGridOfFramesSpreadOverTheFile) {
  struct Case {
    int frames;
    int width;
    int height;
    int sheetWidth;
    int sheetHeight;
  };
  // The sheet has up to four columns of thumbnails 160 wide and at most 16 cells. 64 frames fill 4
  // by 4, or 640x480; 10 frames of 320x180 shrink to 160x90 in three rows, or 640x270; 3 frames
  // make a single row of 480x120.
  for (const Case& c : {Case{64, 160, 120, 640, 480}, Case{10, 320, 180, 640, 270}, Case{3, 160, 120, 480, 120},
                        Case{1, 160, 120, 160, 120}}) {
    SCOPED_TRACE(std::to_string(c.frames) + " frames");
    ClipRecipe recipe{"avi", "mjpeg", c.width, c.height};
    recipe.frames = c.frames;
    const std::string avi = dir.File("clip.avi");
    WriteMediaFile(avi, recipe);
    const std::string png = dir.File("sheet.png");
    const ToolResult result = RunTobrix({"play", avi, "--contact-sheet", png});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const VideoReadback sheet = ReadVideo(png);
    EXPECT_EQ(sheet.codec, "png");
    EXPECT_EQ(sheet.width, c.sheetWidth);
    EXPECT_EQ(sheet.height, c.sheetHeight);
  }
}

TEST_F(ToolTest, ContactSheetCellsHoldTheFirstTheLastAndFramesBetween) {
  // 160x120 thumbnails of 160x120 frames: each cell is its frame as it is.
  const std::string avi = Clip("clip.avi", "avi", "mjpeg", 64);
  const std::string png = dir.File("sheet.png");
  ASSERT_EQ(RunTobrix({"play", avi, "--contact-sheet", png}).exitCode, 0);
  const std::vector<Picture> frames = DecodeWithFFmpeg(avi);
  const std::vector<Picture> sheet = DecodeWithFFmpeg(png);
  ASSERT_EQ(frames.size(), 64u);
  ASSERT_EQ(sheet.size(), 1u);
  // 16 cells over frames 0..63: cell k holds frame k * 63 / 15. The label
  // sits in the lower left corner, so the upper half is compared.
  for (const int cell : {0, 5, 15}) {
    SCOPED_TRACE("cell " + std::to_string(cell));
    // The division rounds down: cell 0 holds frame 0, cell 5 frame 21 and cell 15 frame 63, the
    // last.
    const int frame = cell * 63 / 15;
    // Cell 5 is column 1 of row 1, so its crop starts at 160, 120. Its 60 rows are the half
    // without the label.
    const auto part = Crop(sheet[0], 640, 480, (cell % 4) * 160, (cell / 4) * 120, 160, 60);
    const double own = Psnr(part, Crop(frames[frame], 160, 120, 0, 0, 160, 60));
    EXPECT_GT(own, 35);
    // The cell must match its own frame better than the one before, or better than frame 1 when
    // its own is frame 0, so a sheet that is off by one fails.
    EXPECT_GT(own, Psnr(part, Crop(frames[frame == 0 ? 1 : frame - 1], 160, 120, 0, 0, 160, 60)));
  }
}

TEST_F(ToolTest, AFileWhoseFramesDoNotDecodeIsNoSuccess) {
  // MJPG samples of bytes no decoder makes a picture of.
  const std::string avi = dir.File("garbage.avi");
  const DWORD mjpg = mmioFOURCC('M', 'J', 'P', 'G');
  // The headers are well formed and announce five MJPG frames, so the file opens and the failure
  // comes from decoding.
  avitest::WriteAvi(avi, avitest::VideoInfo(160, 120, 25, mjpg),
                    avitest::FormatBlock(avitest::DibHeader(160, 120, 24, mjpg)),
                    std::vector<avitest::Sample>(5, avitest::Sample{avitest::Bytes(300, 0x5a)}));
  const std::string png = dir.File("sheet.png");
  ToolResult result = RunTobrix({"play", avi, "--contact-sheet", png});
  EXPECT_EQ(result.exitCode, 5);
  EXPECT_NE(result.err.find("only 0 of its 5 frames decode"), std::string::npos) << result.err;
  EXPECT_FALSE(std::filesystem::exists(png));

  result = RunTobrix({"record", "--avi", avi, "--frames", "5", "--out", dir.File("out")});
  // record ends with 1 where play gives 5: here the source opened and then delivered no frame.
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("stopped delivering frames after 0"), std::string::npos) << result.err;
}

TEST_F(ToolTest, PlayRefusesBadInputWithDistinctCodes) {
  const std::string avi = Clip("clip.avi", "avi", "mjpeg", 5);
  const std::string mp4 = Clip("clip.mp4", "mp4", "mpeg4", 5);
  const std::string junk = dir.File("junk.avi");
  std::ofstream(junk) << "not a media file";
  struct Case {
    std::vector<std::string> words;
    int exitCode;
  };
  // The MP4 is a valid clip, yet play answers 5 as it does for junk, since it takes AVI files. The
  // last case names the clip as its own contact sheet, which must be refused before anything is
  // written.
  for (const Case& c : std::vector<Case>{{{"play"}, 2},
                                         {{"play", avi, "--contact-sheet"}, 2},
                                         {{"play", avi, avi}, 2},
                                         {{"play", dir.File("missing.avi")}, 4},
                                         {{"play", junk}, 5},
                                         {{"play", mp4}, 5},
                                         {{"play", avi, "--contact-sheet", dir.File("no/folder/sheet.png")}, 8},
                                         {{"play", avi, "--contact-sheet", avi}, 2}}) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    const ToolResult result = RunTobrix(c.words);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(Lines(result.err).size(), 1u) << result.err;
  }
  EXPECT_EQ(DecodeWithFFmpeg(avi).size(), 5u) << "the input is as it was";
}

}  // namespace
