// Choosing a writer's compressor through the host's chooser, and how the
// writer's stream set-up uses (or refuses) the choice.
#include "recording_host.h"

#include "avi/avi_writer.h"
#include "support/dbg_capture.h"
#include "vcm/test_driver.h"
#include "vcm/vcm_media.h"

#include <tobrix.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace {

// These tests script the answers of the compressor dialog, call AviChooseCompressor, and check the
// COMPVARS it leaves in the writer and the stream that AviInit, AviAddFrame and AviClose then make
// of it. The fixture opens writer 0 at 320 x 240 before each test and wipes the choices of all
// writers afterwards, since they live in the global table. Where a compressor has to misbehave or
// its messages matter, a TestDriver is installed under kTest. A choice has to come before AviInit
// to shape the stream; one made later leaves the running stream's format alone.
constexpr DWORD kTest = mmioFOURCC('T', 'E', 'S', 'T');

// The pointer reaches into the caller's string. A temporary from dir.File lives until the end of
// the full expression, which covers the call it is passed to.
char* Path(const std::string& path) {
  return const_cast<char*>(path.c_str());
}

// Keeps the low 32 bits of the handle, as the logged text does: 0x7f0012345678 gives "12345678".
// That is eight digits at most, and a null handle gives "0".
std::string Hex(const void* handle) {
  char text[16];
  std::snprintf(text, sizeof(text), "%x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle)));
  return text;
}

// Each character is cut to one byte, which is right for ASCII names only.
std::string Narrow(const WCHAR* text) {
  std::string out;
  for (; *text; ++text) out += static_cast<char>(*text);
  return out;
}

// The settings lines both the choice and the stream set-up log.
std::string SettingsLines(const COMPVARS& c, const char* handler) {
  return std::string(" fcc type: vidc\n fcc handler: ") + handler + "\n hic: " + Hex(c.hic) +
         "\n lq: " + std::to_string(c.lQ) + "  lkeys: " + std::to_string(c.lKey) + "\n";
}

// All zero, cbSize included, is the state of an uncompressed writer. A cancelled choice differs
// from it: cbSize is set while hic is null.
bool AllZero(const COMPVARS& c) {
  const COMPVARS zero{};
  return std::memcmp(&c, &zero, sizeof(c)) == 0;
}

// The test driver installed under "TEST" while the object lives.
struct InstalledTestDriver {
  TestDriver driver;
  InstalledTestDriver() {
    // ICInstall gets the bare address of Proc, with no object attached, so current has to name the
    // driver before the first message can arrive.
    TestDriver::current = &driver;
    EXPECT_TRUE(ICInstall(ICTYPE_VIDEO, kTest, reinterpret_cast<LPARAM>(&TestDriver::Proc), nullptr,
                          ICINSTALL_FUNCTION));
  }
  ~InstalledTestDriver() {
    // Writers holding this compressor let it go while its driver is there.
    AviClose(-1);
    // The entry is removed before current is cleared, so no message can come in for a driver that
    // is no longer named.
    ICRemove(ICTYPE_VIDEO, kTest, 0);
    TestDriver::current = nullptr;
  }
  // Searches everything received so far. A test that cares about the moment has to ask at that
  // moment, as the onShow hook does.
  bool Saw(UINT msg) const {
    const auto list = driver.Messages();
    return std::find(list.begin(), list.end(), msg) != list.end();
  }
};

class ChoosingCompressor : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(AviCreate(0, Path(dir.File("0.avi")), 320, 240, 25), 1); }
  // A closed writer keeps its compressed mode; the next test starts without.
  void TearDown() override {
    // Closing comes first because it releases the compressors; wiping the records before that
    // would lose their handles. An InstalledTestDriver in the test body is already gone by now.
    AviClose(-1);
    for (AviWriter& each : g_aviWriters) each.compVars = {};
  }
  AviWriter& writer = g_aviWriters[0];
  TempDir dir;
  ScriptedChooser chooser;
  MessageBoxRecorder boxes;
};

}  // namespace

TEST_F(ChoosingCompressor, AWriterWithoutFrameFormatShowsNoDialog) {
  DbgCapture capture;
  EXPECT_EQ(AviChooseCompressor(9), 0);
  EXPECT_EQ(capture.Text(), "Error: input bmp header is invalid\n");
  EXPECT_EQ(chooser.Shown(), 0);
  // The record is marked before the frame format is checked, so even this failed call leaves
  // writer 9 counting as compressed. That is why TearDown wipes every slot, not just 0.
  EXPECT_EQ(g_aviWriters[9].compVars.cbSize, static_cast<LONG>(sizeof(COMPVARS)));
}

TEST_F(ChoosingCompressor, ChoosingMjpgLogsTheCompressorAndItsSettings) {
  chooser.Then(kMJPG, 7500, 10);
  DbgCapture capture;
  ASSERT_EQ(AviChooseCompressor(0), 1);
  EXPECT_EQ(chooser.Title(), "Please choose a codec");
  const COMPVARS& c = writer.compVars;
  EXPECT_EQ(c.cbSize, static_cast<LONG>(sizeof(COMPVARS)));
  EXPECT_EQ(c.fccHandler, kMJPG);
  EXPECT_EQ(c.lQ, 7500);
  EXPECT_EQ(c.lKey, 10);
  ASSERT_NE(c.hic, nullptr);
  ICINFO info{};
  ICGetInfo(c.hic, &info, sizeof(info));
  // Without an output buffer this message returns the number of bytes the format needs; with one,
  // as further down, it fills the buffer in.
  const LRESULT size = ICSendMessage(c.hic, ICM_COMPRESS_GET_FORMAT, reinterpret_cast<DWORD_PTR>(&writer.inputFormat), 0);
  EXPECT_EQ(capture.Text(), "AVI Compressor: [" + Narrow(info.szName) + "] - [" + Narrow(info.szDescription) + "]\n" +
                                SettingsLines(c, "MJPG") + " size: " + std::to_string(size) + "\n");

  capture.Clear();
  ASSERT_EQ(AviInit(0), 1);
  BITMAPINFOHEADER output{};
  ASSERT_EQ(ICSendMessage(c.hic, ICM_COMPRESS_GET_FORMAT, reinterpret_cast<DWORD_PTR>(&writer.inputFormat),
                          reinterpret_cast<DWORD_PTR>(&output)),
            ICERR_OK);
  // The BIH part describes the input, not the compressed output: 24 bits, 960 * 240 = 230400
  // bytes, and codec 0, which is BI_RGB.
  EXPECT_EQ(capture.Text(), "Initializing compressor...\n" + SettingsLines(c, "MJPG") + " bpp: " +
                                std::to_string(output.biBitCount) +
                                "\nBIH: 320 x 240 x 24 (230400)  codec: ???? (0000h)\n");
  ASSERT_EQ(AviClose(0), 1);
  const RecordedStream stream = ReadRecordedStream(dir.File("0.avi"));
  EXPECT_EQ(stream.info.fccHandler, kMJPG);
  EXPECT_EQ(stream.info.dwQuality, 7500u);
}

TEST_F(ChoosingCompressor, TheUncompressedEntryLeavesTheWriterUncompressed) {
  // A real compressor is chosen first, so the uncompressed entry has a filled record to clear.
  chooser.Then(kMJPG);
  chooser.Then(FOURCC_DIB);
  ASSERT_EQ(AviChooseCompressor(0), 1);
  ASSERT_EQ(AviChooseCompressor(0), 1);
  EXPECT_TRUE(AllZero(writer.compVars));
  ASSERT_EQ(AviInit(0), 1);
  const auto frame = MakeFrame(320, 240, 0);
  ASSERT_EQ(AviAddFrame(0, const_cast<BYTE*>(frame.data())), 1);
  ASSERT_EQ(AviClose(0), 1);
  const RecordedStream stream = ReadRecordedStream(dir.File("0.avi"));
  EXPECT_EQ(stream.info.fccHandler, 0u);
  EXPECT_EQ(stream.format.size(), 44u);
  EXPECT_EQ(DecodeAviWithFfmpeg(dir.File("0.avi")).frames, std::vector<std::vector<BYTE>>{frame});
}

// After a cancelled choice, and after AviClose, the writer counts as
// compressed but has no compressor: AviInit says so and keeps the writer
// open, so that a new choice can follow.
TEST_F(ChoosingCompressor, AWriterWithoutCompressorIsRefusedByInit) {
  chooser.Then(ScriptedChooser::kCancel);
  chooser.Then(kMJPG);
  chooser.Then(kMJPG);
  const auto frame = MakeFrame(320, 240, 0);
  // The cancelled dialog leaves a third state, neither raw nor ready: cbSize set, hic null.
  // AviInit refuses it instead of falling back to raw frames.
  EXPECT_EQ(AviChooseCompressor(0), 0);
  EXPECT_EQ(writer.compVars.cbSize, static_cast<LONG>(sizeof(COMPVARS)));
  EXPECT_EQ(writer.compVars.hic, nullptr);
  {
    DbgCapture capture;
    EXPECT_EQ(AviInit(0), 0);
    EXPECT_EQ(capture.Text(), "error: no compressor open, choose one before AviInit\n");
  }
  EXPECT_NE(writer.pf, nullptr);
  EXPECT_EQ(writer.ps, nullptr);
  ASSERT_EQ(AviChooseCompressor(0), 1);
  ASSERT_EQ(AviInit(0), 1);
  ASSERT_EQ(AviAddFrame(0, const_cast<BYTE*>(frame.data())), 1);
  ASSERT_EQ(AviClose(0), 1);
  // AviClose has released the compressor but kept cbSize, so the next file on this writer needs a
  // new choice, the second kMJPG in the script.
  EXPECT_EQ(writer.compVars.hic, nullptr);

  ASSERT_EQ(AviCreate(0, Path(dir.File("second.avi")), 320, 240, 25), 1);
  {
    DbgCapture capture;
    EXPECT_EQ(AviInit(0), 0);
    EXPECT_EQ(capture.Text(), "error: no compressor open, choose one before AviInit\n");
  }
  ASSERT_EQ(AviChooseCompressor(0), 1);
  ASSERT_EQ(AviInit(0), 1);
  ASSERT_EQ(AviAddFrame(0, const_cast<BYTE*>(frame.data())), 1);
  ASSERT_EQ(AviClose(0), 1);
  for (const char* name : {"0.avi", "second.avi"}) {
    const DecodedAvi decoded = DecodeAviWithFfmpeg(dir.File(name));
    ASSERT_EQ(decoded.frames.size(), 1u) << name;
    // MJPG loses detail, so the frame is compared by its signal-to-noise ratio instead of byte by
    // byte.
    EXPECT_GT(Psnr(decoded.frames[0], frame, 320, 240), 30) << name;
  }
}

TEST_F(ChoosingCompressor, AnUnusableCompressorShowsInvalidCodecAndTheDialogAgain) {
  InstalledTestDriver test;
  // With no output format to offer, the test driver can be picked in the dialog but not used.
  test.driver.formatSize = 0;
  chooser.Then(kTest);
  chooser.Then(ScriptedChooser::kCancel);
  chooser.Then(kTest);
  chooser.Then(kMJPG);
  // One call takes two answers: kTest is rejected with the message box and the dialog returns,
  // then the cancel ends it. The next call goes the same way but ends with kMJPG, so the running
  // count reaches 4.
  EXPECT_EQ(AviChooseCompressor(0), 0);
  EXPECT_EQ(chooser.Shown(), 2);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, "Invalid codec");
  EXPECT_EQ(boxes.shown[0].caption, "Warning");
  EXPECT_EQ(boxes.shown[0].type, MB_OK | MB_ICONERROR);
  EXPECT_TRUE(test.Saw(DRV_CLOSE));

  EXPECT_EQ(AviChooseCompressor(0), 1);
  EXPECT_EQ(chooser.Shown(), 4);
  EXPECT_EQ(boxes.shown.size(), 2u);
  EXPECT_EQ(writer.compVars.fccHandler, kMJPG);
}

TEST_F(ChoosingCompressor, TheWholeOutputFormatIsStoredUpToItsLimit) {
  InstalledTestDriver test;
  test.driver.formatSize = 1064;  // a header and a 256-entry palette
  chooser.Then(kTest);
  chooser.Then(kTest);
  ASSERT_EQ(AviChooseCompressor(0), 1);
  ASSERT_EQ(AviInit(0), 1);
  const auto frame = MakeFrame(320, 240, 0);
  ASSERT_EQ(AviAddFrame(0, const_cast<BYTE*>(frame.data())), 1);
  ASSERT_EQ(AviClose(0), 1);
  const RecordedStream stream = ReadRecordedStream(dir.File("0.avi"));
  ASSERT_EQ(stream.format.size(), 1064u);
  // Bytes 40 and 1063 are the first and last behind the header (40 + 256 * 4 = 1064), so a copy of
  // the header alone would fail here.
  EXPECT_EQ(stream.format[40], 0x7F);
  EXPECT_EQ(stream.format[1063], 0x7F);

  ASSERT_EQ(AviCreate(0, Path(dir.File("1.avi")), 320, 240, 25), 1);
  // One byte over the 65536 that AviInit can take. The choice itself still succeeds; the limit is
  // applied at stream set-up.
  test.driver.formatSize = kMaxCompressedFormat + 1;
  ASSERT_EQ(AviChooseCompressor(0), 1);
  DbgCapture capture;
  EXPECT_EQ(AviInit(0), 0);
  EXPECT_EQ(capture.Text(), "Compressed format structure too small (65536, need: 65537)\n");
  EXPECT_EQ(writer.ps, nullptr);
}

// A set-up that the compressor refuses creates no stream: the writer stays
// open for another choice, and a file closed without a stream is removed
// rather than left with a stream that no reader can decode.
TEST_F(ChoosingCompressor, ARefusedSetUpLeavesNoStreamBehind) {
  InstalledTestDriver test;
  // One choice before the refusal, one to recover from it, and one for each pass of the loop
  // below.
  for (int i = 0; i < 4; ++i) chooser.Then(kTest);
  ASSERT_EQ(AviChooseCompressor(0), 1);
  // Switched off only after the choice, which needs a usable output format from the driver.
  // AviInit then gets ICERR_BADFORMAT, -2, in place of a size, and the logged line shows that
  // number.
  test.driver.acceptsInput = false;
  {
    DbgCapture capture;
    EXPECT_EQ(AviInit(0), 0);
    EXPECT_EQ(capture.Text(), "Compressed format structure too small (65536, need: -2)\n");
  }
  EXPECT_EQ(writer.ps, nullptr);
  const auto frame = MakeFrame(320, 240, 0);
  {
    DbgCapture capture;
    EXPECT_EQ(AviAddFrame(0, const_cast<BYTE*>(frame.data())), 0);
    EXPECT_EQ(capture.Text(), "NULL pf or ps...\n");
  }
  // Chosen again, the same file records.
  test.driver.acceptsInput = true;
  ASSERT_EQ(AviChooseCompressor(0), 1);
  ASSERT_EQ(AviInit(0), 1);
  ASSERT_EQ(AviAddFrame(0, const_cast<BYTE*>(frame.data())), 1);
  ASSERT_EQ(AviClose(0), 1);
  EXPECT_EQ(ReadRecordedStream(dir.File("0.avi")).keys.size(), 1u);

  // Refused at the sequence start, or at the format: closed, no file.
  for (const bool atStart : {true, false}) {
    const std::string path = dir.File(atStart ? "start.avi" : "format.avi");
    ASSERT_EQ(AviCreate(0, Path(path), 320, 240, 25), 1);
    ASSERT_EQ(AviChooseCompressor(0), 1);
    // Both switches are set after the choice, and the order of the passes matters: the first
    // leaves acceptsInput true, which the second pass's choice still needs.
    test.driver.frameSize = atStart ? -1 : 0;  // the sequence cannot size its buffer
    test.driver.acceptsInput = atStart;
    DbgCapture capture;
    EXPECT_EQ(AviInit(0), 0);
    if (atStart) {
      const std::string text = capture.Text();
      const std::string last = "error: sequence compress frame start failed\n";
      // Without this check a shorter text would make the subtraction below wrap round and substr
      // throw.
      ASSERT_GE(text.size(), last.size());
      EXPECT_EQ(text.substr(text.size() - last.size()), last);
      EXPECT_EQ(text.rfind("Initializing compressor...\n", 0), 0u);
    }
    EXPECT_EQ(writer.ps, nullptr);
    ASSERT_EQ(AviClose(0), 1);
    EXPECT_FALSE(std::filesystem::exists(path)) << path;
  }
}

TEST_F(ChoosingCompressor, ChoosingAgainReleasesTheFirstCompressorBeforeTheDialog) {
  InstalledTestDriver test;
  chooser.Then(kTest);
  chooser.Then(kMJPG);
  ASSERT_EQ(AviChooseCompressor(0), 1);
  bool closedBeforeSecondDialog = false;
  // Sampled as the dialog appears. Asked after the call, Saw would also be true for a compressor
  // closed too late.
  chooser.onShow = [&] { closedBeforeSecondDialog = test.Saw(DRV_CLOSE); };
  ASSERT_EQ(AviChooseCompressor(0), 1);
  EXPECT_TRUE(closedBeforeSecondDialog);
  EXPECT_EQ(writer.compVars.fccHandler, kMJPG);
}

TEST_F(ChoosingCompressor, ANegativeNumberChoosesForWriterZeroOnly) {
  ASSERT_EQ(AviCreate(1, Path(dir.File("1.avi")), 320, 240, 25), 1);
  chooser.Then(kFFV1);
  chooser.Then(kMJPG);
  ASSERT_EQ(AviChooseCompressor(1), 1);
  std::vector<COMPVARS> others;
  for (int i = 2; i < kAviWriterCount; ++i) others.push_back(g_aviWriters[i].compVars);
  // For AviInit and AviClose a negative number means all writers; here it means writer 0, so the
  // other records must stay as they were.
  ASSERT_EQ(AviChooseCompressor(-1), 1);
  EXPECT_EQ(chooser.Shown(), 2);
  EXPECT_EQ(writer.compVars.fccHandler, kMJPG);
  EXPECT_EQ(g_aviWriters[1].compVars.fccHandler, kFFV1);
  for (int i = 2; i < kAviWriterCount; ++i)
    EXPECT_EQ(std::memcmp(&g_aviWriters[i].compVars, &others[i - 2], sizeof(COMPVARS)), 0) << i;
  // A cancelled choice for writer 0 is the call's result.
  EXPECT_EQ(AviChooseCompressor(-1), 0);
}

TEST_F(ChoosingCompressor, ANewFileEndsTheSequenceOfTheOldOne) {
  InstalledTestDriver test;
  chooser.Then(kTest);
  ASSERT_EQ(AviChooseCompressor(0), 1);
  ASSERT_EQ(AviInit(0), 1);
  const auto frame = MakeFrame(320, 240, 0);
  ASSERT_EQ(AviAddFrame(0, const_cast<BYTE*>(frame.data())), 1);
  // Taken after the first frame, so whatever follows in the list comes from the AviCreate below.
  const size_t seen = test.driver.messages.size();
  ASSERT_EQ(AviCreate(0, Path(dir.File("next.avi")), 320, 240, 25), 1);
  // The sequence ends; the compressor stays open for the next one.
  EXPECT_EQ(test.driver.Messages(), [&] {
    // The expected list is the earlier messages plus a single ICM_COMPRESS_END; a DRV_CLOSE or
    // anything else sent by AviCreate would make the two differ.
    auto list = test.driver.Messages();
    list.resize(seen);
    list.push_back(ICM_COMPRESS_END);
    return list;
  }());
  // No new choice is needed: unlike AviClose, AviCreate keeps the compressor. Hence two
  // ICM_COMPRESS_BEGIN in the end, one for each file.
  ASSERT_EQ(AviInit(0), 1);
  ASSERT_EQ(AviAddFrame(0, const_cast<BYTE*>(frame.data())), 1);
  ASSERT_EQ(AviClose(0), 1);
  const auto messages = test.driver.Messages();
  EXPECT_EQ(std::count(messages.begin(), messages.end(), ICM_COMPRESS_BEGIN), 2);
  EXPECT_EQ(ReadRecordedStream(dir.File("next.avi")).keys.size(), 1u);
}

// A choice made while recording does not change the running stream: raw
// frames never go into a compressed stream, nor compressed ones into a raw.
TEST_F(ChoosingCompressor, AChoiceWhileRecordingKeepsTheStreamsFormat) {
  chooser.Then(kMJPG);
  chooser.Then(kMJPG);
  chooser.Then(FOURCC_DIB);
  const auto frame = MakeFrame(320, 240, 0);
  // The stream is set up raw before the choice, so the MJPG chosen next must not touch its frames,
  // and the file still matches byte for byte.
  ASSERT_EQ(AviInit(0), 1);
  ASSERT_EQ(AviChooseCompressor(0), 1);
  ASSERT_EQ(AviAddFrame(0, const_cast<BYTE*>(frame.data())), 1);
  ASSERT_EQ(AviClose(0), 1);
  EXPECT_EQ(DecodeAviWithFfmpeg(dir.File("0.avi")).frames, std::vector<std::vector<BYTE>>{frame});

  ASSERT_EQ(AviCreate(0, Path(dir.File("mjpg.avi")), 320, 240, 25), 1);
  ASSERT_EQ(AviChooseCompressor(0), 1);
  ASSERT_EQ(AviInit(0), 1);
  ASSERT_EQ(AviAddFrame(0, const_cast<BYTE*>(frame.data())), 1);
  ASSERT_EQ(AviChooseCompressor(0), 1);  // the uncompressed entry
  DbgCapture capture;
  // The stream expects MJPG but its compressor is gone, so the frame is refused. Frames count from
  // 0, which makes the second one "frame 1"; the first stays readable.
  EXPECT_EQ(AviAddFrame(0, const_cast<BYTE*>(frame.data())), 0);
  EXPECT_EQ(capture.Text(), "error: compressor not started, frame 1 refused\n");
  ASSERT_EQ(AviClose(0), 1);
  EXPECT_EQ(DecodeAviWithFfmpeg(dir.File("mjpg.avi")).frames.size(), 1u);
}
