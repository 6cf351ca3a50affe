// devices, info and grab, and what every command shares: help, unknown
// words and their exit codes.
#include <support/picture_compare.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "tool_fixture.h"

namespace {

// Each command must answer for itself: help goes to stdout with code 0, while an unknown option
// gives code 2 and is named on stderr. A word that is no command, and no words at all, count as
// the same usage error.
TEST(ToolHelp, EveryCommandHasHelpAndUnknownWordsAreUsageErrors) {
  for (const char* command : {"devices", "info", "record", "grab", "play", "serve"}) {
    SCOPED_TRACE(command);
    const ToolResult help = RunTobrix({command, "--help"});
    EXPECT_EQ(help.exitCode, 0);
    // Searching backwards from position 0 can match at position 0 alone, so this tests that the
    // help begins with the usage line, not just that it holds it.
    EXPECT_EQ(help.out.rfind(std::string("usage: tobrix ") + command, 0), 0u) << help.out;
    const ToolResult wrong = RunTobrix({command, "--no-such-option"});
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_NE(wrong.err.find("--no-such-option"), std::string::npos) << wrong.err;
  }
  const ToolResult top = RunTobrix({"--help"});
  EXPECT_EQ(top.exitCode, 0);
  EXPECT_NE(top.out.find("exit codes:"), std::string::npos);
  EXPECT_EQ(RunTobrix({"frobnicate"}).exitCode, 2);
  EXPECT_EQ(RunTobrix({}).exitCode, 2);
}

// The four cameras cover a device with two modes, one with a single mode, and the DV sizes of both
// television systems. They are given to the tool through the options, so the listing can be
// compared word for word from each name onwards.
TEST(ToolDevices, ListsTheCamerasInInitVideoNumberingWithTheirFormats) {
  ToolOptions options;
  options.cameras = "First:320x240@15,1280x720@30:YUY2;Second:640x480@30:RGB24;Camcorder:dv;Pal:720x576@25:dv";
  const ToolResult result = RunTobrix({"devices"}, options);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const auto lines = Lines(result.out);
  // System devices come first; the cameras follow them in their order.
  const auto first = std::find_if(lines.begin(), lines.end(),
                                  [](const std::string& line) { return line.find("  First  (") != std::string::npos; });
  // Four cameras of three lines each make the 12 lines indexed below. The check also stops the
  // test when the first camera was not found, since the distance is then 0.
  ASSERT_GE(lines.end() - first, 12) << result.out;
  // stoi skips leading blanks and stops at the first character that is no digit, so it takes the
  // device number from the front of the line.
  const int number = std::stoi(*first);
  // The format is that of the frames a stream hands out, whatever the
  // device sends; a DV camera's at its system's size and rate.
  const std::vector<std::string> expected{
      "  First  (320x240 RGB 24-bit 15.00 fps)",
      "      sizes: 320x240@15 1280x720@30",
      "      rates at 320x240: 15 10 5 1 fps",
      "  Second  (640x480 RGB 24-bit 30.00 fps)",
      "      sizes: 640x480@30",
      "      rates at 640x480: 30 29.97 25 24 15 10 5 1 fps",
      "  Camcorder  (720x480 RGB 24-bit 29.97 fps)",
      "      sizes: 720x480@29.97",
      "      rates at 720x480: 29.97 fps",
      "  Pal  (720x576 RGB 24-bit 25.00 fps)",
      "      sizes: 720x576@25",
      "      rates at 720x576: 25 fps",
  };
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_NE(first[i].find(expected[i]), std::string::npos) << first[i];
  EXPECT_EQ(std::stoi(first[3]), number + 1);
  EXPECT_EQ(std::stoi(first[6]), number + 2);
  EXPECT_EQ(std::stoi(first[9]), number + 3);
  // Asking leaves the device as it was: it records at its first mode.
  const TempDir dir;
  // The number just read from the listing is used as --device, which ties the two commands to one
  // numbering. 320x240 is the first mode of that camera; 1280x720 would mean that listing the
  // sizes had changed it.
  const ToolResult grab = RunTobrix({"grab", "--device", std::to_string(number), dir.File("frame.png")}, options);
  EXPECT_NE(grab.out.find("320x240"), std::string::npos) << grab.out << grab.err;
}

TEST_F(ToolTest, InfoCountsFramesAndKeyFramesAndTellsTheIndex) {
  const std::string mp4 = Clip("clip.mp4", "mp4", "mpeg4");
  ToolResult result = RunTobrix({"info", mp4});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("container: mov,mp4"), std::string::npos) << result.out;
  // The numbers follow from the clip: 64 frames at 25 a second last 2.560 s, and a key frame every
  // 12 falls on frames 0, 12, 24, 36, 48 and 60, which makes 6.
  EXPECT_NE(result.out.find("mpeg4 (mp4v), 160x120, 25.000 fps, 64 frames, 6 key frames, 2.560 s"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("index: none (not an AVI file)"), std::string::npos);

  const std::string avi = Clip("clip.avi", "avi", "mjpeg", 30);
  result = RunTobrix({"info", avi});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // Each MJPEG frame is a picture of its own, so all 30 count as key frames here.
  EXPECT_NE(result.out.find("mjpeg (MJPG), 160x120, 25.000 fps, 30 frames, 30 key frames"), std::string::npos)
      << result.out;
  // Checked before the index is hidden, so that the report of a missing index further down is
  // known to come from the hiding.
  EXPECT_EQ(result.out.find("index: missing"), std::string::npos) << result.out;

  // Without its indexes the file still reads, from a rebuilt index.
  EXPECT_GT(HideAviChunks(avi, "idx1") + HideAviChunks(avi, "indx"), 0);
  result = RunTobrix({"info", avi});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("30 frames"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("index: missing: rebuilt by reading the whole file"), std::string::npos) << result.out;
}

TEST_F(ToolTest, InfoRefusesMissingAndForeignFiles) {
  const std::string junk = dir.File("junk.avi");
  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before the tool opens the file.
  std::ofstream(junk) << "not a media file at all";
  struct Case {
    std::vector<std::string> words;
    int exitCode;
  };
  // The codes tell the failures apart: 2 for wrong words, 4 for a file that does not exist, and 5
  // for a path that exists but is no media file, be it a folder or plain text.
  for (const Case& c : std::vector<Case>{{{"info"}, 2},
                                         {{"info", dir.File("missing.avi")}, 4},
                                         {{"info", dir.path}, 5},
                                         {{"info", junk}, 5},
                                         {{"info", junk, "extra"}, 2}}) {
    SCOPED_TRACE(c.words.back());
    const ToolResult result = RunTobrix(c.words);
    EXPECT_EQ(result.exitCode, c.exitCode);
    ExpectOneComplaint(result);
  }
}

TEST_F(ToolTest, GrabWritesTheFrameAsked) {
  const std::string mp4 = Clip("clip.mp4", "mp4", "mpeg4");
  const std::string avi = Clip("clip.avi", "avi", "mjpeg");
  // A name is bytes, UTF-8 or not.
  const std::string oddName = dir.File("\xff clip.mp4");
  // The byte 0xff does not occur in UTF-8, so this copy fails to open if the name is converted or
  // checked on its way to the file.
  std::filesystem::copy_file(mp4, oddName);
  struct Case {
    std::vector<std::string> stream;
    int frame;
  };
  // Frame 0 has no predecessor, 37 comes just after the key frame at 36 and so needs an earlier
  // frame decoded first, and 63 is the last of the 64.
  for (const Case& c : std::vector<Case>{
           {{"--file", mp4}, 0}, {{"--file", mp4}, 37}, {{"--avi", avi}, 63}, {{"--file", oddName}, 5}}) {
    SCOPED_TRACE(c.stream[1] + " frame " + std::to_string(c.frame));
    const std::string png = dir.File("frame.png");
    std::vector<std::string> words{"grab"};
    words.insert(words.end(), c.stream.begin(), c.stream.end());
    words.insert(words.end(), {"--frame", std::to_string(c.frame), png});
    // From the second case on, frame.png already exists, and the grab is expected to replace it; a
    // picture left from the case before would fail the comparison below.
    const ToolResult result = RunTobrix(words);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::vector<Picture> frames = DecodeWithFFmpeg(c.stream[1]);
    const std::vector<Picture> written = DecodeWithFFmpeg(png);
    ASSERT_EQ(frames.size(), 64u);
    ASSERT_EQ(written.size(), 1u);
    // The PNG is that frame as FFmpeg decodes it, not one of its
    // neighbours (which the moving pattern makes differ).
    EXPECT_GT(Psnr(written[0], frames[c.frame]), 30) << "frame " << c.frame;
    // A threshold alone could pass for a neighbour that looks much the same, so the frame before
    // must match less well. Frame 0 has none to compare with.
    if (c.frame > 0) {
      EXPECT_LT(Psnr(written[0], frames[c.frame - 1]), Psnr(written[0], frames[c.frame]));
    }
  }
}

// Files whose decoding order or timing is not their frames': B-frames in
// an AVI, which stores no presentation times, and a variable rate, whose
// frame 60 is not at 60 average frame times.
TEST_F(ToolTest, GrabWritesFrameNOfBFrameAndVariableRateFiles) {
  const std::string avi = dir.File("bframes.avi"), mkv = dir.File("variable.mkv");
  WriteMediaFile(avi, {.container = "avi", .codec = "libx264", .frames = 100, .bFrames = 3, .gop = 25});
  WriteMediaFile(mkv, {.container = "matroska", .codec = "libx264", .frames = 100, .bFrames = 2, .variableRate = true});
  for (const std::string& file : {avi, mkv}) {
    const std::vector<Picture> frames = DecodeWithFFmpeg(file);
    ASSERT_EQ(frames.size(), 100u);
    // Frame 60 is where the average rate would mislead, and 99 is the last frame, which is lost if
    // the decoder's delayed frames are not drained at the end of the file.
    for (int frame : {60, 99}) {
      SCOPED_TRACE(file + " frame " + std::to_string(frame));
      const std::string png = dir.File("frame.png");
      const ToolResult result = RunTobrix({"grab", "--file", file, "--frame", std::to_string(frame), png});
      ASSERT_EQ(result.exitCode, 0) << result.err;
      const std::vector<Picture> written = DecodeWithFFmpeg(png);
      ASSERT_EQ(written.size(), 1u);
      // This looks for an exact match instead of a similar picture, so a wrong grab reports which
      // frame it took. A picture equal to none of them gives 100, the number of frames.
      const auto at = std::find(frames.begin(), frames.end(), written[0]) - frames.begin();
      EXPECT_EQ(at, frame) << "the PNG holds FFmpeg's frame " << at;
    }
  }
}

TEST_F(ToolTest, GrabTakesADeviceFrameOfItsSize) {
  const std::string png = dir.File("camera.png");
  const ToolResult result = RunTobrix({"grab", "--device", Camera(1), png}, InDir());
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // FFmpeg opens a PNG as a video stream of one picture, so the reader for clips also gives its
  // size. Camera(1) is the 640x480 one of the default pair, which sets it apart from the 320x240
  // camera before it.
  const VideoReadback readback = ReadVideo(png);
  EXPECT_EQ(readback.codec, "png");
  EXPECT_EQ(readback.width, 640);
  EXPECT_EQ(readback.height, 480);
}

TEST_F(ToolTest, GrabRefusesBadInputWithDistinctCodes) {
  const std::string avi = Clip("clip.avi", "avi", "mjpeg", 10);
  const std::string junk = dir.File("junk.avi");
  std::ofstream(junk) << "RIFF but not really";
  // The clip by another name: an output there would be written over it.
  const std::string sameClip = dir.File("same-clip.png");
  // A hard link gives the same file a second path with nothing in the text to show it, so
  // comparing names is not enough to find that output and input are one.
  std::filesystem::create_hard_link(avi, sameClip);
  struct Case {
    std::vector<std::string> words;
    int exitCode;
  };
  // Code 2 covers more than malformed words: a frame number outside the clip (10 is one past the
  // last of its ten frames), --frame with a device, and an output that is the input. Codes 3, 4, 5
  // and 8 stand for an absent device, a missing file, an unreadable one and an output that cannot
  // be created.
  for (const Case& c : std::vector<Case>{{{"grab", "out.png"}, 2},
                                         {{"grab", "--device", Camera(0)}, 2},
                                         {{"grab", "--device", Camera(0), "--device", Camera(1), "out.png"}, 2},
                                         {{"grab", "--device", Camera(0), "--frame", "3", "out.png"}, 2},
                                         {{"grab", "--avi", avi, "--frame", "10", "out.png"}, 2},
                                         {{"grab", "--avi", avi, "--frame", "-1", "out.png"}, 2},
                                         {{"grab", "--device", "99", "out.png"}, 3},
                                         {{"grab", "--file", dir.File("missing.mp4"), "out.png"}, 4},
                                         {{"grab", "--file", junk, "out.png"}, 5},
                                         {{"grab", "--avi", junk, "out.png"}, 5},
                                         {{"grab", "--avi", avi, dir.File("no/such/folder.png")}, 8},
                                         {{"grab", "--file", avi, avi}, 2},
                                         {{"grab", "--avi", avi, sameClip}, 2}}) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    // The run starts in the test's folder, so the relative out.png would appear there, where the
    // check below looks for it.
    const ToolResult result = RunTobrix(c.words, InDir());
    EXPECT_EQ(result.exitCode, c.exitCode);
    ExpectOneComplaint(result);
    EXPECT_FALSE(std::filesystem::exists(dir.File("out.png")));
  }
  // The last two cases name the clip itself as output, so all ten frames must still decode after
  // the refusals.
  EXPECT_EQ(DecodeWithFFmpeg(avi).size(), 10u) << "the input is as it was";
}

// The main header of an AVI file names a picture size that FFmpeg ignores
// and the frames do not have: every command reads the frames at their own
// size. A crafted size in the video stream's own format refuses the file.
TEST_F(ToolTest, AviCommandsReadFramesAtTheirOwnSizeWhateverTheMainHeaderSays) {
  // Overwrites a width and the height after it, four bytes each, in the first chunk with this id.
  // The offset counts from the chunk's data, which begins 8 bytes in, after the id and the length.
  // A failed assertion leaves the lambda alone, not the test.
  auto patch = [](const std::string& path, const char id[4], size_t offset, int32_t width, int32_t height) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), {});
    const size_t chunk = bytes.find(std::string(id, 4));
    ASSERT_NE(chunk, std::string::npos) << id;
    // A file stream needs a seek between reading and writing, so this does more than choose the
    // place.
    file.seekp(static_cast<std::streamoff>(chunk + 8 + offset));
    file.write(reinterpret_cast<const char*>(&width), 4);
    file.write(reinterpret_cast<const char*>(&height), 4);
  };
  struct Lie {
    int32_t width, height;
  };
  // The sizes are one plausible but wrong, one wider than 16 bits can hold, one with a huge height
  // and one negative, to catch code that allocates or scales by the main header.
  for (const Lie& lie : {Lie{640, 480}, Lie{65536, 120}, Lie{160, 1 << 30}, Lie{-1, 120}}) {
    SCOPED_TRACE(std::to_string(lie.width) + " x " + std::to_string(lie.height));
    // Clip writes the file anew, so each round starts from a header without the last round's
    // change.
    const std::string avi = Clip("clip.avi", "avi", "mjpeg", 10);
    // Eight fields of four bytes precede the width in the main header, hence offset 32.
    patch(avi, "avih", 32, lie.width, lie.height);
    const std::string png = dir.File("frame.png");
    ToolResult result = RunTobrix({"grab", "--avi", avi, "--frame", "9", png});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(ReadVideo(png).width, 160);
    EXPECT_EQ(ReadVideo(png).height, 120);
    EXPECT_GT(Psnr(DecodeWithFFmpeg(png)[0], DecodeWithFFmpeg(avi)[9]), 30);

    result = RunTobrix({"play", avi, "--contact-sheet", png});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out.rfind("played " + avi + ": 10 frames of 160x120 at ", 0), 0u) << result.out;

    const std::string out = dir.File("recorded");
    // Asking for 100 frames of a clip with 10 makes the recording run to the end of the file,
    // which counts as success with the 10 it has.
    result = RunTobrix({"record", "--avi", avi, "--codec", "MJPG", "--frames", "100", "--out", out});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const VideoReadback recorded = ReadVideo(out + "/stream00-clip.avi");
    EXPECT_EQ(recorded.width, 160);
    EXPECT_EQ(recorded.height, 120);
    EXPECT_EQ(recorded.decodedFrames, 10u);
    // record refuses to write over files that exist, so the next round would fail with code 2 if
    // this folder stayed.
    std::filesystem::remove_all(out);
  }
  const std::string avi = Clip("clip.avi", "avi", "mjpeg", 10);
  // In the stream format the width follows a four-byte size field, hence offset 4. The clip has
  // one stream, so the first such chunk is the video's.
  patch(avi, "strf", 4, 160, 1 << 30);
  for (const auto& words : std::vector<std::vector<std::string>>{{"grab", "--avi", avi, dir.File("frame.png")},
                                                                   {"play", avi, "--contact-sheet", dir.File("s.png")},
                                                                   {"record", "--avi", avi, "--frames", "5", "--out", dir.File("r")}}) {
    SCOPED_TRACE(words[0]);
    const ToolResult result = RunTobrix(words);
    EXPECT_NE(result.exitCode, 0) << result.out;
    // Finish reports a death by signal as 128 plus its number, so a code below 128 means that the
    // tool itself chose to refuse.
    EXPECT_LT(result.exitCode, 128) << "no crash: " << result.err;
  }
}

}  // namespace

// Files that --file refused: video after an audio stream, and the
// uncompressed AVI that record --codec DIB writes. Each grabs the frame
// asked and records whole, at its size.
TEST_F(ToolTest, FilesWithAudioFirstOrUncompressedVideoGrabAndRecord) {
  std::vector<std::string> files;
  for (const auto& [container, audio, name] : {std::tuple{"matroska", "mp2", "audio-first.mkv"},
                                               std::tuple{"mp4", "aac", "audio-first.mp4"}}) {
    files.push_back(dir.File(name));
    WriteMediaFile(files.back(), {.container = container, .codec = "mpeg4", .frames = 30, .audio = audio,
                                  .audioFirst = true});
  }
  const std::string clip = Clip("clip.mp4", "mp4", "mpeg4", 30);
  // The tool makes its own uncompressed input here: recording clip.mp4 as stream 0 leaves
  // dib/stream00-clip.avi, which joins the list below.
  ASSERT_EQ(RunTobrix({"record", "--file", clip, "--codec", "DIB", "--frames", "30", "--out", dir.File("dib")}).exitCode,
            0);
  files.push_back(dir.File("dib/stream00-clip.avi"));
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const std::vector<Picture> frames = DecodeWithFFmpeg(file);
    ASSERT_EQ(frames.size(), 30u);
    const std::string png = dir.File("frame.png");
    const ToolResult grab = RunTobrix({"grab", "--file", file, "--frame", "17", png});
    ASSERT_EQ(grab.exitCode, 0) << grab.err;
    const std::vector<Picture> written = DecodeWithFFmpeg(png);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_GT(Psnr(written[0], frames[17]), 30);
    EXPECT_LT(Psnr(written[0], frames[16]), Psnr(written[0], frames[17]));

    const std::string out = dir.File("out");
    // The folder serves every file of the loop, so it is emptied to keep one round's recording
    // from being taken for the next one's.
    std::filesystem::remove_all(out);
    const ToolResult record = RunTobrix({"record", "--file", file, "--frames", "1000", "--out", out});
    ASSERT_EQ(record.exitCode, 0) << record.err;
    const std::string name = file.substr(file.find_last_of('/') + 1);
    // The recording is named after its source without the extension: audio-first.mkv becomes
    // stream00-audio-first.avi, and stream00-clip.avi becomes stream00-stream00-clip.avi.
    const VideoReadback readback = ReadVideo(out + "/stream00-" + name.substr(0, name.find_last_of('.')) + ".avi");
    EXPECT_EQ(readback.decodedFrames, 30u);
    EXPECT_EQ(readback.width, 160);
    EXPECT_EQ(readback.height, 120);
  }
}
