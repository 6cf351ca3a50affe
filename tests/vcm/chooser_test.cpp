// ICCompressorChoose through the host's chooser: the list it is handed and
// how its answer fills the record.
#include "test_driver.h"
#include "vcm_media.h"

#include <platform/host.h>
#include <platform/vcm.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

constexpr DWORD kTest = mmioFOURCC('T', 'E', 'S', 'T');

// A copy of one offered entry. The names are owned strings, so a test can still read them after
// the callback has returned.
struct SeenEntry {
  DWORD fccHandler;
  std::u16string name;
  std::u16string description;
  LONG defaultQuality;
  LONG defaultKey;
  DWORD flags;
};

// Records what it is handed and gives the answer it holds.
struct Chooser {
  int calls = 0;
  std::string title;
  UINT flags = 0;
  HWND owner = nullptr;
  bool hadInput = false;
  LONG inputWidth = 0;
  std::vector<SeenEntry> entries;
  CompressorChoice initial{};
  // Returned from the callback: nonzero accepts with the answer below, zero cancels.
  int result = 1;
  CompressorChoice answer{};

  // Static because the host takes a plain function pointer; the Chooser comes back through the
  // context pointer given at registration.
  static int Choose(HWND owner, const char* title, UINT flags, const BITMAPINFOHEADER* input,
                    const CompressorEntry* entries, int count, CompressorChoice* choice, void* context) {
    auto& c = *static_cast<Chooser*>(context);
    ++c.calls;
    c.owner = owner;
    c.title = title;
    c.flags = flags;
    c.hadInput = input != nullptr;
    c.inputWidth = input ? input->biWidth : 0;
    // A second call starts a new list, so the entries are those of the latest call.
    c.entries.clear();
    for (int i = 0; i < count; ++i)
      c.entries.push_back(SeenEntry{entries[i].fccHandler, entries[i].szName, entries[i].szDescription,
                                    entries[i].lDefaultQuality, entries[i].lDefaultKey, entries[i].dwFlags});
    // The offered choice is saved before the answer overwrites it. On a cancel the choice is left
    // as it came.
    c.initial = *choice;
    if (c.result) *choice = c.answer;
    return c.result;
  }

  // Codes in the order offered, which lets a test compare the sequence as well as the contents.
  std::vector<DWORD> Handlers() const {
    std::vector<DWORD> list;
    for (const SeenEntry& e : entries) list.push_back(e.fccHandler);
    return list;
  }
};

// Registers its own Chooser with the host for the length of a test and passes one record to the
// calls. TearDown unregisters first, because the host was given a pointer to a member that is
// about to go, then frees the record, which also closes a compressor that a test left open.
class VcmChooser : public testing::Test {
 protected:
  void SetUp() override {
    HostSetCompressorChooser(&Chooser::Choose, &chooser_);
    // The one field a caller must fill beforehand; with a zero cbSize the choice is refused.
    record_.cbSize = sizeof(COMPVARS);
  }
  void TearDown() override {
    HostSetCompressorChooser(nullptr, nullptr);
    ICCompressorFree(&record_);
  }

  BOOL Choose(UINT flags = ICMF_CHOOSE_KEYFRAME | ICMF_CHOOSE_DATARATE) {
    return ICCompressorChoose(owner_, flags, &input_, nullptr, &record_, const_cast<char*>("Please choose a codec"));
  }

  Chooser chooser_;
  COMPVARS record_{};
  BITMAPINFO input_ = DibFormat(320, 240);
  // An arbitrary value that is compared with what the chooser receives, not a real window.
  HWND owner_ = reinterpret_cast<HWND>(0x77);
};

TEST_F(VcmChooser, WithoutAChooserTheDialogCountsAsCancelled) {
  HostSetCompressorChooser(nullptr, nullptr);
  EXPECT_FALSE(Choose());
  EXPECT_EQ(record_.hic, nullptr);
  EXPECT_EQ(record_.dwFlags, 0u);
}

TEST_F(VcmChooser, ChooserReceivesTitleFlagsInputAndTheList) {
  // Cancelling lets the test look at the list and also check that the record stays unfilled.
  chooser_.result = 0;
  EXPECT_FALSE(Choose());
  EXPECT_EQ(chooser_.calls, 1);
  EXPECT_EQ(chooser_.owner, owner_);
  EXPECT_EQ(chooser_.title, "Please choose a codec");
  EXPECT_EQ(chooser_.flags, ICMF_CHOOSE_KEYFRAME | ICMF_CHOOSE_DATARATE);
  EXPECT_TRUE(chooser_.hadInput);
  EXPECT_EQ(chooser_.inputWidth, 320);

  // The expected list is built from the enumeration itself, so the comparison holds with or
  // without the H.264 encoder. ICInfo returning false marks the end.
  std::vector<DWORD> expected = {FOURCC_DIB};
  ICINFO info;
  for (DWORD i = 0; ICInfo(ICTYPE_VIDEO, i, &info); ++i) expected.push_back(info.fccHandler);
  EXPECT_EQ(chooser_.Handlers(), expected) << "the uncompressed entry, then every compressor";
  // Entries up to index 4 are read below: the uncompressed one, then MJPG, FFV1, HuffYUV and
  // MPEG-4. The assertion stops the test before an index could run past the end.
  ASSERT_GE(chooser_.entries.size(), 5u);
  EXPECT_EQ(chooser_.entries[1].name, u"MJPG");
  EXPECT_EQ(chooser_.entries[1].description, u"Motion JPEG");
  EXPECT_EQ(chooser_.entries[1].defaultQuality, 7500);
  EXPECT_EQ(chooser_.entries[1].flags & VIDCF_QUALITY, VIDCF_QUALITY);
  EXPECT_EQ(chooser_.entries[4].fccHandler, kFMP4);
  EXPECT_EQ(chooser_.entries[4].defaultKey, 15);
  // The first answer offered is the uncompressed entry with defaults.
  EXPECT_EQ(chooser_.initial.fccHandler, FOURCC_DIB);
  EXPECT_EQ(chooser_.initial.lQ, ICQUALITY_DEFAULT);
  // A cancelled choice leaves the record alone.
  EXPECT_EQ(record_.dwFlags, 0u);
  EXPECT_EQ(record_.fccHandler, 0u);
}

// Two reasons for leaving a compressor out are tried at once: the test driver refuses whatever it
// is asked, and H.264 refuses 321 x 241 for being odd. MJPG takes the same input and stays on the
// list. ICMF_CHOOSE_ALLCOMPRESSORS then brings the test driver back.
TEST_F(VcmChooser, CompressorsThatRefuseTheInputAreLeftOutUnlessAllAreWanted) {
  TestDriver driver;
  driver.acceptsInput = false;
  TestDriver::current = &driver;
  ASSERT_TRUE(ICInstall(ICTYPE_VIDEO, kTest, reinterpret_cast<LPARAM>(&TestDriver::Proc), nullptr,
                        ICINSTALL_FUNCTION));
  BITMAPINFO odd = DibFormat(321, 241);
  chooser_.result = 0;
  ICCompressorChoose(owner_, 0, &odd, nullptr, &record_, nullptr);
  std::vector<DWORD> seen = chooser_.Handlers();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), kTest), 0);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), mmioFOURCC('H', '2', '6', '4')), 0) << "x264 needs even sizes";
  EXPECT_EQ(std::count(seen.begin(), seen.end(), kMJPG), 1);
  // A null title reaches the chooser as an empty string.
  EXPECT_EQ(chooser_.title, "");

  ICCompressorChoose(owner_, ICMF_CHOOSE_ALLCOMPRESSORS, &odd, nullptr, &record_, nullptr);
  seen = chooser_.Handlers();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), kTest), 1);
  // TearDown does not know about this installation, so it is removed here. The pointer to the
  // local driver is cleared as well, before that driver goes out of scope.
  ICRemove(ICTYPE_VIDEO, kTest, 0);
  TestDriver::current = nullptr;
}

TEST_F(VcmChooser, AnswerLandsInTheRecordWithTheCompressorOpen) {
  // The code is given in lower case; the record must end up with kMJPG, the code under which the
  // compressor is listed.
  chooser_.answer = CompressorChoice{mmioFOURCC('m', 'j', 'p', 'g'), 6000, 5, 300};
  ASSERT_TRUE(Choose());
  EXPECT_EQ(record_.cbSize, static_cast<LONG>(sizeof(COMPVARS)));
  EXPECT_EQ(record_.dwFlags, ICMF_COMPVARS_VALID);
  EXPECT_EQ(record_.fccType, ICTYPE_VIDEO);
  EXPECT_EQ(record_.fccHandler, kMJPG);
  EXPECT_EQ(record_.lQ, 6000);
  EXPECT_EQ(record_.lKey, 5);
  EXPECT_EQ(record_.lDataRate, 300);
  ASSERT_NE(record_.hic, nullptr);
  ICINFO info{};
  ASSERT_GT(ICGetInfo(record_.hic, &info, sizeof(info)), 0);
  EXPECT_EQ(std::u16string(info.szName), u"MJPG");
  // A zero output pointer asks for the size of the format: 40, a bare BITMAPINFOHEADER.
  EXPECT_EQ(ICSendMessage(record_.hic, ICM_COMPRESS_GET_FORMAT, reinterpret_cast<DWORD_PTR>(&input_), 0), 40);
  // The record compresses as it stands.
  ASSERT_TRUE(ICSeqCompressFrameStart(&record_, &input_));
  std::vector<BYTE> frame = MakeFrame(320, 240, 0);
  BOOL key;
  LONG size = 0;
  EXPECT_NE(ICSeqCompressFrame(&record_, 0, frame.data(), &key, &size), nullptr);
}

// Success does not promise a handle: the uncompressed choice leaves hic null, so a caller has to
// look at fccHandler before using it.
TEST_F(VcmChooser, UncompressedAnswerOpensNothing) {
  chooser_.answer = CompressorChoice{FOURCC_DIB, 5000, 0, 0};
  ASSERT_TRUE(Choose());
  EXPECT_EQ(record_.fccHandler, FOURCC_DIB);
  EXPECT_EQ(record_.hic, nullptr);
}

TEST_F(VcmChooser, DefaultsFillWhatTheAnswerLeavesOpen) {
  // Quality asks for the default and becomes 7500, the key interval -1 becomes this compressor's
  // 15, and the data rate -5 becomes 0.
  chooser_.answer = CompressorChoice{kFMP4, ICQUALITY_DEFAULT, -1, -5};
  ASSERT_TRUE(Choose());
  EXPECT_EQ(record_.lQ, 7500);
  EXPECT_EQ(record_.lKey, 15);
  EXPECT_EQ(record_.lDataRate, 0);
  // The record is used again straight away, so freeing it must leave cbSize in place or the next
  // choice would be refused.
  ICCompressorFree(&record_);
  chooser_.answer = CompressorChoice{kFFV1, 20000, 1, 0};
  ASSERT_TRUE(Choose());
  EXPECT_EQ(record_.lQ, ICQUALITY_HIGH) << "out of range: the lossless compressor's default";
}

// The chooser accepts here, yet the call fails because no listed compressor has that code, and the
// record stays unfilled.
TEST_F(VcmChooser, AnswerNotOnTheListFails) {
  chooser_.answer = CompressorChoice{mmioFOURCC('N', 'O', 'N', 'E'), 5000, 1, 0};
  EXPECT_FALSE(Choose());
  EXPECT_EQ(record_.dwFlags, 0u);
  EXPECT_EQ(record_.hic, nullptr);
}

TEST_F(VcmChooser, SecondChoiceStartsFromTheFirstAndReleasesItsCompressor) {
  chooser_.answer = CompressorChoice{kMJPG, 4000, 1, 0};
  ASSERT_TRUE(Choose());
  // Kept aside because the second choice replaces the handle in the record.
  HIC first = record_.hic;
  chooser_.answer = CompressorChoice{kFFV1, 9000, 7, 0};
  ASSERT_TRUE(Choose());
  EXPECT_EQ(chooser_.initial.fccHandler, kMJPG);
  EXPECT_EQ(chooser_.initial.lQ, 4000);
  EXPECT_EQ(record_.fccHandler, kFFV1);
  EXPECT_NE(record_.hic, nullptr);
  EXPECT_EQ(ICSendMessage(first, ICM_GETINFO, 0, 0), ICERR_BADHANDLE) << "the first compressor is closed";
}

// The size is checked before the chooser is called, hence zero calls. A null record is refused
// too.
TEST_F(VcmChooser, RecordWithoutItsSizeIsRefused) {
  record_.cbSize = 0;
  EXPECT_FALSE(Choose());
  EXPECT_EQ(chooser_.calls, 0);
  EXPECT_FALSE(ICCompressorChoose(owner_, 0, &input_, nullptr, nullptr, nullptr));
}

// A compressor that takes the input but cannot tell its output format is
// still offered; the caller finds out from the size question.
TEST_F(VcmChooser, CompressorWithoutOutputFormatIsOfferedAndOpened) {
  TestDriver driver;
  // Makes the size question answer 0, as the ICM_COMPRESS_GET_FORMAT check below confirms.
  driver.formatSize = 0;
  TestDriver::current = &driver;
  ASSERT_TRUE(ICInstall(ICTYPE_VIDEO, kTest, reinterpret_cast<LPARAM>(&TestDriver::Proc), nullptr,
                        ICINSTALL_FUNCTION));
  chooser_.answer = CompressorChoice{kTest, 5000, 1, 0};
  ASSERT_TRUE(Choose());
  std::vector<DWORD> seen = chooser_.Handlers();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), kTest), 1);
  ASSERT_NE(record_.hic, nullptr);
  EXPECT_EQ(driver.open.dwFlags, ICMODE_COMPRESS);
  EXPECT_EQ(ICSendMessage(record_.hic, ICM_COMPRESS_GET_FORMAT, reinterpret_cast<DWORD_PTR>(&input_), 0), 0);
  // Freed before the driver is removed and its pointer cleared, because closing the compressor
  // still sends messages to the driver.
  ICCompressorFree(&record_);
  ICRemove(ICTYPE_VIDEO, kTest, 0);
  TestDriver::current = nullptr;
}

}  // namespace
