// Compressors installed as driver functions: the messages the VCM sends
// them, and what it does with their answers.
#include "support/compressor_record.h"
#include "test_driver.h"
#include "vcm_media.h"

#include <platform/vcm.h>

#include <gtest/gtest.h>

namespace {

constexpr DWORD kTest = mmioFOURCC('T', 'E', 'S', 'T');

// Installs the test driver under its own code before a test and removes it afterwards, so one
// test's installation does not make the next one fail as a duplicate. TestDriver::current is set
// before the installation and cleared after the removal, which leaves the driver function a target
// throughout.
class VcmDriver : public testing::Test {
 protected:
  void SetUp() override {
    TestDriver::current = &driver_;
    // With ICINSTALL_FUNCTION the LPARAM carries the address of the driver function itself.
    ASSERT_TRUE(ICInstall(ICTYPE_VIDEO, kTest, reinterpret_cast<LPARAM>(&TestDriver::Proc),
                          const_cast<char*>("Test compressor"), ICINSTALL_FUNCTION));
  }
  void TearDown() override {
    ICRemove(ICTYPE_VIDEO, kTest, 0);
    TestDriver::current = nullptr;
  }

  TestDriver driver_;
};

TEST_F(VcmDriver, InstalledFunctionIsListedWithItsDescription) {
  ICINFO info{};
  ASSERT_TRUE(ICInfo(ICTYPE_VIDEO, kTest, &info));
  EXPECT_EQ(info.fccType, ICTYPE_VIDEO);
  EXPECT_EQ(info.fccHandler, kTest);
  // Before the driver is opened the name is made of the letters of its code; once open, the driver
  // answers for itself with "Test", as the next test shows.
  EXPECT_EQ(std::u16string(info.szName), u"TEST");
  EXPECT_EQ(std::u16string(info.szDescription), u"Test compressor");
  // Installed compressors come first in the enumeration.
  ASSERT_TRUE(ICInfo(ICTYPE_VIDEO, 0, &info));
  EXPECT_EQ(info.fccHandler, kTest);
  EXPECT_TRUE(driver_.messages.empty()) << "listing opens nothing";
}

TEST_F(VcmDriver, OpenMessagesThenEveryMessageCarriesTheDriverId) {
  HIC hic = ICOpen(ICTYPE_VIDEO, mmioFOURCC('t', 'e', 's', 't'), ICMODE_COMPRESS);
  ASSERT_NE(hic, nullptr);
  EXPECT_EQ(driver_.Messages(), (std::vector<UINT>{DRV_LOAD, DRV_ENABLE, DRV_OPEN}));
  EXPECT_EQ(driver_.open.dwSize, sizeof(ICOPEN));
  EXPECT_EQ(driver_.open.fccType, ICTYPE_VIDEO);
  // The open was asked for in lower case, but the driver sees the code it was installed with.
  EXPECT_EQ(driver_.open.fccHandler, kTest);
  EXPECT_EQ(driver_.open.dwFlags, ICMODE_COMPRESS);
  EXPECT_EQ(driver_.open.dwVersion, ICVERSION);
  // The id is what the driver returns from DRV_OPEN, so the messages up to and including that one
  // carry 0 and later ones carry 42.
  for (const DriverMessage& m : driver_.messages) EXPECT_EQ(m.driverId, 0u);
  driver_.messages.clear();

  ICINFO info{};
  EXPECT_GT(ICGetInfo(hic, &info, sizeof(info)), 0);
  EXPECT_EQ(std::u16string(info.szName), u"Test");
  // A message the VCM has no use for is passed on with both parameters unchanged, and the driver's
  // own refusal comes back.
  EXPECT_EQ(ICSendMessage(hic, ICM_USER + 500, 7, 9), ICERR_UNSUPPORTED);
  ASSERT_EQ(driver_.messages.size(), 2u);
  EXPECT_EQ(driver_.messages[0].msg, ICM_GETINFO);
  EXPECT_EQ(driver_.messages[1].msg, ICM_USER + 500);
  EXPECT_EQ(driver_.messages[1].lParam1, 7);
  EXPECT_EQ(driver_.messages[1].lParam2, 9);
  for (const DriverMessage& m : driver_.messages) EXPECT_EQ(m.driverId, 42u);
  driver_.messages.clear();

  EXPECT_EQ(ICClose(hic), ICERR_OK);
  EXPECT_EQ(driver_.Messages(), (std::vector<UINT>{DRV_CLOSE, DRV_DISABLE, DRV_FREE}));
  EXPECT_EQ(driver_.messages[0].driverId, 42u);
}

TEST_F(VcmDriver, RefusedOpenGivesNoHandleAndUnloadsTheDriver) {
  // A zero answer to DRV_OPEN is a refusal. No DRV_CLOSE follows, as nothing was opened, but
  // loading and enabling are still undone.
  driver_.openId = 0;
  EXPECT_EQ(ICOpen(ICTYPE_VIDEO, kTest, ICMODE_COMPRESS), nullptr);
  EXPECT_EQ(driver_.Messages(), (std::vector<UINT>{DRV_LOAD, DRV_ENABLE, DRV_OPEN, DRV_DISABLE, DRV_FREE}));
}

TEST_F(VcmDriver, SequenceSendsFormatSizeSettingsBeginFramesAndEnd) {
  COMPVARS cv = OpenCompressorRecord(kTest, 6500, 3);
  ASSERT_NE(cv.hic, nullptr);
  // Opening has already logged its messages; clearing them leaves those of the sequence start.
  driver_.messages.clear();
  BITMAPINFO in = DibFormat(32, 16);
  ASSERT_TRUE(ICSeqCompressFrameStart(&cv, &in));
  // The format message comes twice: first without output to learn the size, then with a buffer to
  // fill. The settings must arrive before ICM_COMPRESS_BEGIN, since the driver prepares with them.
  EXPECT_EQ(driver_.Messages(), (std::vector<UINT>{ICM_COMPRESS_GET_FORMAT, ICM_COMPRESS_GET_FORMAT,
                                                   ICM_COMPRESS_GET_SIZE, ICM_COMPRESS_FRAMES_INFO,
                                                   ICM_COMPRESS_BEGIN}));
  EXPECT_EQ(driver_.messages[0].lParam2, 0) << "the size question has no output";
  EXPECT_EQ(driver_.framesInfo.lQuality, 6500);
  EXPECT_EQ(driver_.framesInfo.lKeyRate, 3);
  EXPECT_EQ(driver_.messages[4].lParam1, reinterpret_cast<LPARAM>(cv.lpbiIn));
  EXPECT_EQ(driver_.messages[4].lParam2, reinterpret_cast<LPARAM>(cv.lpbiOut));

  // The frames stay alive because their addresses are compared after the loop. When the outer
  // vector grows it moves the inner ones, and their data keeps its address.
  std::vector<std::vector<BYTE>> frames;
  for (int i = 0; i < 7; ++i) {
    frames.push_back(MakeFrame(32, 16, i));
    BOOL key = FALSE;
    // Works in both directions: 999999 goes in and reaches the driver as dwFrameSize, and the 16
    // bytes the driver produced come back.
    LONG size = 999999;
    BYTE* data = static_cast<BYTE*>(ICSeqCompressFrame(&cv, 0, frames.back().data(), &key, &size));
    ASSERT_EQ(data, cv.lpBitsOut);
    EXPECT_EQ(size, 16);
    EXPECT_EQ(std::memcmp(data, frames.back().data(), 16), 0);
    // With a key interval of 3, frames 0, 3 and 6 are keys, so seven frames cover two whole
    // intervals and the start of a third.
    EXPECT_EQ(key != FALSE, i % 3 == 0) << "frame " << i;
  }
  ASSERT_EQ(driver_.compressed.size(), 7u);
  for (size_t i = 0; i < driver_.compressed.size(); ++i) {
    const ICCOMPRESS& c = driver_.compressed[i];
    EXPECT_EQ(c.dwFlags, i % 3 == 0 ? ICCOMPRESS_KEYFRAME : 0u) << "frame " << i;
    // The caller passes no frame number; the sequence counts from 0 itself.
    EXPECT_EQ(c.lFrameNum, static_cast<LONG>(i));
    EXPECT_EQ(c.dwQuality, 6500u);
    EXPECT_EQ(c.dwFrameSize, 999999u);
    EXPECT_EQ(c.lpInput, frames[i].data());
    EXPECT_EQ(c.lpOutput, cv.lpBitsOut);
  }
  driver_.messages.clear();
  ICSeqCompressFrameEnd(&cv);
  EXPECT_EQ(driver_.Messages(), (std::vector<UINT>{ICM_COMPRESS_END}));
  driver_.messages.clear();
  // The sequence has already ended, so freeing must not send a second ICM_COMPRESS_END.
  ICCompressorFree(&cv);
  EXPECT_EQ(driver_.Messages(), (std::vector<UINT>{DRV_CLOSE, DRV_DISABLE, DRV_FREE}));
}

// The driver must see the end of the sequence while it is still open, so ICM_COMPRESS_END has to
// come before DRV_CLOSE.
TEST_F(VcmDriver, FreeInTheMiddleOfASequenceEndsItFirst) {
  COMPVARS cv = OpenCompressorRecord(kTest, 5000, 0);
  BITMAPINFO in = DibFormat(32, 16);
  ASSERT_TRUE(ICSeqCompressFrameStart(&cv, &in));
  driver_.messages.clear();
  ICCompressorFree(&cv);
  EXPECT_EQ(driver_.Messages(), (std::vector<UINT>{ICM_COMPRESS_END, DRV_CLOSE, DRV_DISABLE, DRV_FREE}));
}

// A compressor whose output carries a 256-colour palette: the size question
// answers 1064 and the sequence keeps the whole format.
TEST_F(VcmDriver, PaletteFormatOf1064Bytes) {
  // 40 bytes of header plus 256 palette entries of 4 bytes make 1064, so the last byte has index
  // 1063.
  driver_.formatSize = 1064;
  COMPVARS cv = OpenCompressorRecord(kTest, 5000, 1);
  BITMAPINFO in = DibFormat(32, 16);
  EXPECT_EQ(ICSendMessage(cv.hic, ICM_COMPRESS_GET_FORMAT, reinterpret_cast<DWORD_PTR>(&in), 0), 1064);
  ASSERT_TRUE(ICSeqCompressFrameStart(&cv, &in));
  EXPECT_EQ(cv.lpbiOut->bmiHeader.biClrUsed, 256u);
  EXPECT_EQ(reinterpret_cast<const BYTE*>(cv.lpbiOut)[1063], 0x7F) << "the last palette byte is in the record";
  ICCompressorFree(&cv);
}

// A failed start must leave the format and buffer pointers null, so that the free afterwards finds
// nothing half prepared in the record.
TEST_F(VcmDriver, CompressorThatRefusesTheInput) {
  driver_.acceptsInput = false;
  COMPVARS cv = OpenCompressorRecord(kTest, 5000, 1);
  BITMAPINFO in = DibFormat(32, 16);
  EXPECT_EQ(ICSendMessage(cv.hic, ICM_COMPRESS_QUERY, reinterpret_cast<DWORD_PTR>(&in), 0), ICERR_BADFORMAT);
  EXPECT_FALSE(ICSeqCompressFrameStart(&cv, &in));
  EXPECT_EQ(cv.lpbiIn, nullptr);
  EXPECT_EQ(cv.lpbiOut, nullptr);
  EXPECT_EQ(cv.lpBitsOut, nullptr);
  ICCompressorFree(&cv);
}

TEST_F(VcmDriver, FrameClaimedLargerThanItsBufferIsRefused) {
  // The driver claims one byte more than the frame buffer holds, the smallest excess there is. The
  // caller must get null and not a pointer with a length that runs past the buffer.
  driver_.frameSize = 64;
  driver_.claimedSize = 65;
  COMPVARS cv = OpenCompressorRecord(kTest, 5000, 1);
  BITMAPINFO in = DibFormat(32, 16);
  ASSERT_TRUE(ICSeqCompressFrameStart(&cv, &in));
  std::vector<BYTE> frame = MakeFrame(32, 16, 0);
  BOOL key;
  LONG size = 0;
  EXPECT_EQ(ICSeqCompressFrame(&cv, 0, frame.data(), &key, &size), nullptr);
  ICCompressorFree(&cv);
}

// Follows one code through its life: the installed driver takes the place of the built-in, a
// second installation under the same code fails whatever its case, and removal brings the built-in
// back.
TEST_F(VcmDriver, InstalledCodeHidesTheBuiltinUntilRemoved) {
  ASSERT_TRUE(ICInstall(ICTYPE_VIDEO, kMJPG, reinterpret_cast<LPARAM>(&TestDriver::Proc), nullptr,
                        ICINSTALL_FUNCTION));
  EXPECT_FALSE(ICInstall(ICTYPE_VIDEO, mmioFOURCC('m', 'j', 'p', 'g'), reinterpret_cast<LPARAM>(&TestDriver::Proc),
                         nullptr, ICINSTALL_FUNCTION))
      << "installed twice";
  HIC hic = ICOpen(ICTYPE_VIDEO, kMJPG, ICMODE_COMPRESS);
  ASSERT_NE(hic, nullptr);
  EXPECT_EQ(driver_.open.fccHandler, kMJPG);
  int listed = 0;
  ICINFO info;
  // The comparison adds 0 or 1. A total of 1 shows that the hidden built-in is not listed beside
  // its replacement.
  for (DWORD i = 0; ICInfo(ICTYPE_VIDEO, i, &info); ++i) listed += info.fccHandler == kMJPG;
  EXPECT_EQ(listed, 1);

  // Has to happen inside the test, because TearDown removes just kTest and later tests expect the
  // built-in.
  EXPECT_TRUE(ICRemove(ICTYPE_VIDEO, kMJPG, 0));
  EXPECT_FALSE(ICRemove(ICTYPE_VIDEO, kMJPG, 0)) << "the built-in cannot be removed";
  // The compressor opened before the removal still reaches its driver.
  driver_.messages.clear();
  EXPECT_GT(ICGetInfo(hic, &info, sizeof(info)), 0);
  EXPECT_EQ(driver_.Messages(), (std::vector<UINT>{ICM_GETINFO}));
  ICClose(hic);
  driver_.messages.clear();
  // A new open after the removal must not reach the test driver, so its message log stays empty.
  hic = ICOpen(ICTYPE_VIDEO, kMJPG, ICMODE_COMPRESS);
  ASSERT_NE(hic, nullptr);
  EXPECT_TRUE(driver_.messages.empty()) << "the built-in again";
  ICClose(hic);
}

// Three refusals, one reason apiece: no function address, a mode other than ICINSTALL_FUNCTION,
// and a type of 0. Unlike a lookup, an installation does not take 0 as a match for video.
TEST_F(VcmDriver, InstallRefusesWhatItCannotCall) {
  LPARAM proc = reinterpret_cast<LPARAM>(&TestDriver::Proc);
  EXPECT_FALSE(ICInstall(ICTYPE_VIDEO, mmioFOURCC('N', 'E', 'W', '1'), 0, nullptr, ICINSTALL_FUNCTION));
  EXPECT_FALSE(ICInstall(ICTYPE_VIDEO, mmioFOURCC('N', 'E', 'W', '2'), proc, nullptr, 2 /* a driver by name */));
  EXPECT_FALSE(ICInstall(0, mmioFOURCC('N', 'E', 'W', '3'), proc, nullptr, ICINSTALL_FUNCTION));
  ICINFO info;
  // A refused installation must not leave an entry behind.
  EXPECT_FALSE(ICInfo(ICTYPE_VIDEO, mmioFOURCC('N', 'E', 'W', '1'), &info));
  EXPECT_FALSE(ICRemove(ICTYPE_VIDEO, mmioFOURCC('N', 'O', 'N', 'E'), 0));
}

}  // namespace
