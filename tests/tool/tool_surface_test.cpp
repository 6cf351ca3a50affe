// What users of ffmpeg, ffprobe and v4l2-ctl look for in the tool: its
// version, a hint for a file named without its option, info as JSON with a
// file's rotation, the devices' nodes and formats, grabbing by time, list
// and step, a file's video stream K, and failures told in words.
#include <support/picture_compare.h>
#include <tobrix.h>

#include <filesystem>
#include <fstream>

#include "tool_fixture.h"

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// GetTOBRIXVersion() packs the major number in the high 16 bits and the minor in the low 16, so
// 0x00020005 must print as "tobrix 2.5". The comparison is on the whole of the output, so an extra
// line or a missing newline fails it.
TEST(ToolVersion, PrintsTheLibrarysVersion) {
  const unsigned version = GetTOBRIXVersion();
  for (const char* flag : {"--version", "-V"}) {
    const ToolResult result = RunTobrix({flag});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "tobrix " + std::to_string(version >> 16) + "." + std::to_string(version & 0xFFFF) + "\n");
  }
}

TEST_F(ToolTest, AFileGivenWithoutItsOptionIsAnsweredWithTheOptionsThatTakeIt) {
  const std::string clip = Clip("clip.mp4", "mp4", "mpeg4", 5);
  // Covers a bare file name after record, after grab with an output name, and after grab alone,
  // where the clip could be mistaken for the output. The tool can't tell which source the user
  // wants, so the one complaint has to offer both --file and --avi with the name filled in.
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"record", clip, "--frames", "3"}, {"grab", clip, dir.File("out.png")}, {"grab", clip}}) {
    SCOPED_TRACE(testing::PrintToString(words));
    const ToolResult result = RunTobrix(words);
    EXPECT_EQ(result.exitCode, 2);
    ExpectOneComplaint(result);
    EXPECT_TRUE(Contains(result.err, "--file " + clip)) << result.err;
    EXPECT_TRUE(Contains(result.err, "--avi " + clip)) << result.err;
  }
  // The refusal has to come before any output is opened, so the picture named in the second
  // command must not exist.
  EXPECT_FALSE(std::filesystem::exists(dir.File("out.png")));
}

// Checks the JSON with Python's own reader: `check` is Python code on the
// parsed object `d` that must hold.
void ExpectJson(const std::string& json, const std::string& check) {
  const TempDir scratch;
  std::ofstream(scratch.File("info.json")) << json;
  // Python exits nonzero both when the text doesn't parse and when the assertion fails, and the
  // trailing ", d" puts the parsed object in the error output. `check` is pasted into the source
  // as it stands: it must be one expression with no comma outside brackets, or the assert
  // statement no longer parses. With -c, sys.argv[0] is "-c", so the path arrives as argv[1].
  ToolProcess python("/usr/bin/python3",
                     {"-c", "import json,sys; d=json.load(open(sys.argv[1])); assert " + check + ", d",
                      scratch.File("info.json")});
  const ToolResult result = python.Finish();
  EXPECT_EQ(result.exitCode, 0) << check << "\n" << result.err;
}

TEST_F(ToolTest, InfoTellsTheRotationAndTheSameFactsAsJson) {
  const std::string plain = Clip("plain.mp4", "mp4", "mpeg4");
  const std::string rotated = dir.File("rotated.mp4");
  // Copying the stream leaves the packets alone and adds only the rotation, so the frame counts
  // and the duration, 64 / 25 = 2.56 s, are those of the plain clip.
  ASSERT_TRUE(RunFFmpeg("-i " + plain + " -c copy -metadata:s:v:0 rotate=90 " + rotated));
  ToolResult result = RunTobrix({"info", rotated});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_TRUE(Contains(result.out, "25.000 fps, 64 frames, 6 key frames, rotation 90, 2.560 s")) << result.out;
  EXPECT_FALSE(Contains(RunTobrix({"info", plain}).out, "rotation"));

  result = RunTobrix({"info", "--json", rotated});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // The stream is compared as a whole dictionary, so a key added to or dropped from the tool's
  // JSON fails here, while the outer object is checked only for the keys named. The container is
  // matched by its start because FFmpeg's name for this demuxer is a list beginning with "mov".
  // The rate is a fraction in a string, the duration a plain number.
  ExpectJson(result.out,
             "d['file'] == '" + rotated +
                 "' and d['container'].startswith('mov') and len(d['streams']) == 1 and "
                 "d['streams'][0] == {'index': 0, 'type': 'video', 'codec': 'mpeg4', 'fourcc': 'mp4v', "
                 "'width': 160, 'height': 120, 'fps': '25/1', 'frames': 64, 'key_frames': 6, 'rotation': 90, "
                 "'duration': 2.56} and d['index'] == 'none (not an AVI file)'");
  const std::string audio = dir.File("with audio.avi");
  WriteMediaFile(audio, {.container = "avi", .codec = "mjpeg", .frames = 10, .audio = "pcm_s16le"});
  // Without the info command in front, a file name and --json are a usage error; the next run
  // shows that --json may follow the file as well as precede it.
  result = RunTobrix({audio, "--json"});
  EXPECT_EQ(result.exitCode, 2);
  result = RunTobrix({"info", audio, "--json"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  ExpectJson(result.out,
             "[s['type'] for s in d['streams']] == ['video', 'audio'] and d['streams'][1]['sample_rate'] > 0 and "
             "d['streams'][0]['frames'] == 10 and d['index'] == 'idx1'");
}

TEST(ToolDevices, ShowsEachDevicesNodeAndWithFormatsEveryFormatItOffers) {
  ToolOptions options;
  // Both cameras carry the same name on purpose: the first offers two sizes at different rates,
  // the second DV.
  options.cameras = "Twin:320x240@15,640x480@29.97:YUY2;Twin:dv";
  ToolResult result = RunTobrix({"devices"}, options);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // The virtual cameras are numbered after the devices the machine already has, so the expected
  // numbers start here and not at 0.
  const int first = SystemDevices();
  const auto lines = Lines(result.out);
  // Finds the line of the k-th virtual camera. Numbers are right-aligned in two columns, so device
  // 3 starts its line with " 3  Twin  (" and device 12 with "12  Twin  (". rfind with position 0
  // matches only at the start of the line.
  const auto twin = [&](int k) {
    return std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.rfind((first + k < 10 ? " " : "") + std::to_string(first + k) + "  Twin  (", 0) == 0;
    });
  };
  // Same names, told apart by number and by what they are.
  ASSERT_NE(twin(0), lines.end()) << result.out;
  // These assertions also guard the dereferences of twin(0) below, which would otherwise read past
  // the last line.
  ASSERT_NE(twin(1), lines.end()) << result.out;
  EXPECT_TRUE(Contains(*twin(0), "  virtual camera")) << *twin(0);
  EXPECT_FALSE(Contains(result.out, "'YUYV'")) << "formats only when asked";

  result = RunTobrix({"devices", "--formats"}, options);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // Each expected text is one run of several lines, so the sizes must stand directly under their
  // format and in this order. The first interval comes from the camera's rate, 29.97 fps being
  // 1001/30000 s, and the second is the slowest on offer, one frame a second.
  for (const char* line : {"      'YUYV'\n"
                           "        320x240  interval 1/15 s (15.000 fps) to 1/1 s (1.000 fps)\n"
                           "        640x480  interval 1001/30000 s (29.970 fps) to 1/1 s (1.000 fps)\n",
                           "      'dvsd'\n"
                           "        720x480  interval 1001/30000 s (29.970 fps) to 1/1 s (1.000 fps)\n"
                           "        720x576  interval 1/25 s (25.000 fps) to 1/1 s (1.000 fps)\n"})
    EXPECT_TRUE(Contains(result.out, line)) << result.out;
  // A near miss of --formats is refused and not accepted as an abbreviation.
  EXPECT_EQ(RunTobrix({"devices", "--format"}, options).exitCode, 2);
}

// The PNG holds frame `frame` of `frames` and none of its neighbours.
void ExpectFrame(const std::string& png, const std::vector<Picture>& frames, size_t frame) {
  SCOPED_TRACE(png);
  const std::vector<Picture> written = DecodeWithFFmpeg(png);
  ASSERT_EQ(written.size(), 1u);
  ASSERT_LT(frame, frames.size());
  // The clips are lossy, so the picture can't be compared byte for byte. A floor of 30 dB alone
  // could also pass for an adjacent frame that looks much alike; being strictly closer to the
  // wanted frame than to either neighbour is what catches an error of one frame. The first and
  // last frames have just one neighbour to compare with.
  const double psnr = Psnr(written[0], frames[frame]);
  EXPECT_GT(psnr, 30);
  if (frame > 0) {
    EXPECT_GT(psnr, Psnr(written[0], frames[frame - 1]));
  }
  if (frame + 1 < frames.size()) {
    EXPECT_GT(psnr, Psnr(written[0], frames[frame + 1]));
  }
}

TEST_F(ToolTest, GrabTakesAFrameByTimeAndFramesByListOrStepIntoNumberedFiles) {
  const std::string mp4 = Clip("clip.mp4", "mp4", "mpeg4");
  const std::string avi = Clip("clip.avi", "avi", "mjpeg");
  // The same checks run over both ways of reading a file. The second pass reuses the output names
  // of the first, so grab must accept a picture that already exists.
  for (const std::string source : {"--file", "--avi"}) {
    const std::string& clip = source == "--file" ? mp4 : avi;
    SCOPED_TRACE(source);
    const std::vector<Picture> frames = DecodeWithFFmpeg(clip);
    ASSERT_EQ(frames.size(), 64u);
    // 1.5 s at 25 frames a second is frame 37.
    ToolResult result = RunTobrix({"grab", source, clip, "--time", "1.5", dir.File("time.png")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // 1.5 * 25 is 37.5, which rounds down: frame 37 is on show from 1.48 s to 1.52 s.
    EXPECT_TRUE(Contains(result.out, "frame 37 of clip")) << result.out;
    ExpectFrame(dir.File("time.png"), frames, 37);

    // The list is out of order on purpose. Files are named by frame number, not by place in the
    // list, and a name without a pattern gets the number in six digits before its extension: frame
    // 20 goes to list-000020.png.
    result = RunTobrix({"grab", source, clip, "--frames", "20,0,10", dir.File("list.png")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The name is built from the tens digit, which works only for multiples of 10 below 100.
    for (int frame : {0, 10, 20}) ExpectFrame(dir.File("list-0000" + std::to_string(frame / 10) + "0.png"), frames, frame);

    // A pattern in the name takes the place of the default numbering. Steps of 20 through 64
    // frames give 0, 20, 40 and 60, one output line each; 80 would lie past frame 63.
    result = RunTobrix({"grab", source, clip, "--every", "20", dir.File("step%03d.png")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(Lines(result.out).size(), 4u) << result.out;
    for (int frame : {0, 20, 40, 60}) {
      char name[32];
      std::snprintf(name, sizeof name, "step%03d.png", frame);
      ExpectFrame(dir.File(name), frames, frame);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.File("step080.png")));
  }
  struct Case {
    std::vector<std::string> words;
    std::string complaint;
  };
  // At 25 frames a second, 3 s is frame 75, past the last one, 63, and the message counts in
  // frames although a time was given. The others are an empty list item, a step of 0, two ways of
  // choosing at once, and a step on a live device.
  for (const Case& c : std::vector<Case>{
           {{"grab", "--file", mp4, "--time", "3", "x.png"}, "has 64 frames: no frame 75"},
           {{"grab", "--file", mp4, "--frames", "1,,2", "x.png"}, "--frames takes a whole number"},
           {{"grab", "--file", mp4, "--every", "0", "x.png"}, "--every takes a whole number from 1"},
           {{"grab", "--file", mp4, "--time", "1", "--frame", "2", "x.png"}, "give one of"},
           {{"grab", "--device", Camera(0), "--every", "2", "x.png"}, "are for files"},
       }) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    const ToolResult result = RunTobrix(c.words, InDir());
    EXPECT_EQ(result.exitCode, 2);
    ExpectOneComplaint(result);
    EXPECT_TRUE(Contains(result.err, c.complaint)) << result.err;
  }
}

TEST_F(ToolTest, GrabPlaysTheVideoStreamOfAFileThatStreamAsks) {
  // Audio first, then two video streams of their own sizes and rates.
  const std::string first = Clip("first.mkv", "matroska", "mpeg4", 50);
  const std::string second = dir.File("second.mkv");
  WriteMediaFile(second, {.container = "matroska", .codec = "mpeg4", .width = 176, .height = 144, .rateNum = 30,
                          .frames = 60});
  const std::string multi = dir.File("multi.mkv");
  // The order of the -map options fixes the numbering: audio is stream 0, first.mkv is 1 and
  // second.mkv is 2. The video is copied, not encoded again, so decoding the source clips gives
  // the reference pictures for the streams.
  ASSERT_TRUE(RunFFmpeg("-f lavfi -i sine=duration=2 -i " + first + " -i " + second +
                        " -map 0:a -map 1:v -map 2:v -c:v copy -c:a mp2 " + multi));
  const std::vector<Picture> frames = DecodeWithFFmpeg(second);
  ASSERT_EQ(frames.size(), 60u);
  // --stream counts all streams of the file, audio included, so 2 means second.mkv. The size
  // 176x144 in the output confirms the choice.
  ToolResult result = RunTobrix({"grab", "--file", multi, "--stream", "2", "--frame", "45", dir.File("k.png")});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_TRUE(Contains(result.out, "frame 45 of multi.mkv, 176x144")) << result.out;
  ExpectFrame(dir.File("k.png"), frames, 45);
  // Without --stream, the first video stream.
  result = RunTobrix({"grab", "--file", multi, "--frame", "45", dir.File("first.png")});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  ExpectFrame(dir.File("first.png"), DecodeWithFFmpeg(first), 45);
  // Stream 1's 50 frames are not stream 2's 60.
  result = RunTobrix({"grab", "--file", multi, "--stream", "1", "--frame", "55", dir.File("x.png")});
  // Frame 55 exists in stream 2 but not in stream 1, so this refusal shows that the limit is taken
  // from the stream asked for.
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_TRUE(Contains(result.err, "has 50 frames")) << result.err;
  // An audio stream, an index one past the last of three, and --stream with a source that doesn't
  // take it each get their own complaint.
  for (const auto& [words, complaint] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"grab", "--file", multi, "--stream", "0", "x.png"}, "stream 0 of " + multi + " is no video stream"},
           {{"grab", "--file", multi, "--stream", "3", "x.png"}, multi + " has 3 streams: no stream 3"},
           {{"grab", "--avi", first, "--stream", "1", "x.png"}, "--stream is for --file"}}) {
    SCOPED_TRACE(testing::PrintToString(words));
    result = RunTobrix(words, InDir());
    EXPECT_EQ(result.exitCode, 2);
    ExpectOneComplaint(result);
    EXPECT_TRUE(Contains(result.err, complaint)) << result.err;
  }
}

TEST_F(ToolTest, AFailureIsToldInWordsWithTheResultCodeAfterThem) {
  const std::string junk = dir.File("junk.mp4");
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // tool opens the file.
  std::ofstream(junk) << "not a video at all\n";
  const ToolResult result = RunTobrix({"grab", "--file", junk, dir.File("x.png")});
  EXPECT_EQ(result.exitCode, 5);
  ExpectOneComplaint(result);
  const size_t words = result.err.find("no filter plays this kind of file");
  const size_t code = result.err.find("0x80040265");
  ASSERT_NE(words, std::string::npos) << result.err;
  // Without this check a missing code would pass the comparison below, since npos is larger than
  // any position found.
  ASSERT_NE(code, std::string::npos) << result.err;
  EXPECT_LT(words, code) << result.err;
}

}  // namespace
