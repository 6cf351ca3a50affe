// Failures of the platform under the writer: a compressor that fails part
// of its work, and a file that refuses the stream or its format. Each is
// reported with its line and leaves the writer in the state it names.
#include "recording_host.h"

#include "avi/avi_writer.h"
#include "support/dbg_capture.h"
#include "vcm/test_driver.h"
#include "vcm/vcm_media.h"

#include <tobrix.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace {

constexpr DWORD kTest = mmioFOURCC('T', 'E', 'S', 'T');

// The exported calls take a non-const char*. Given a temporary string, the pointer lasts only to
// the end of the full expression, so use it inside the call's argument list.
char* Path(const std::string& path) {
  return const_cast<char*>(path.c_str());
}

// The test driver, with one of its messages failing on request.
struct FailingDriver {
  // Static, because the driver procedure is a plain function with no object of its own. The values
  // outlast a test, so whoever changes one must set it back.
  static inline TestDriver driver;
  static inline bool failFormatFill = false;
  static inline bool failCompress = false;

  // Fails only the chosen message and passes the rest on. A format request with a null lParam2
  // asks for the size, so it still reaches the test driver and only the filling fails.
  static LRESULT Proc(DWORD_PTR id, HDRVR hdrvr, UINT msg, LPARAM lParam1, LPARAM lParam2) {
    if (msg == ICM_COMPRESS_GET_FORMAT && lParam2 && failFormatFill) return ICERR_BADFORMAT;
    if (msg == ICM_COMPRESS && failCompress) return ICERR_ERROR;
    return TestDriver::Proc(id, hdrvr, msg, lParam1, lParam2);
  }
};

class WriterFailures : public ::testing::Test {
 protected:
  // Leaves writer 0 created but not yet initialised, so a test can choose a compressor or swap the
  // file before AviInit.
  void SetUp() override {
    TestDriver::current = &FailingDriver::driver;
    ASSERT_TRUE(ICInstall(ICTYPE_VIDEO, kTest, reinterpret_cast<LPARAM>(&FailingDriver::Proc), nullptr,
                          ICINSTALL_FUNCTION));
    ASSERT_EQ(AviCreate(0, Path(dir.File("0.avi")), 64, 48, 25), 1);
  }
  void TearDown() override {
    // Closes all writers while the driver is still installed, since an open one may be compressing
    // through it. The choices are cleared next, so that no writer keeps naming a compressor that
    // ICRemove takes away.
    AviClose(-1);
    for (AviWriter& each : g_aviWriters) each.compVars = {};
    ICRemove(ICTYPE_VIDEO, kTest, 0);
    TestDriver::current = nullptr;
  }
  void ChooseTestCompressor() {
    ScriptedChooser chooser;
    chooser.Then(kTest);
    ASSERT_EQ(AviChooseCompressor(0), 1);
  }
  TempDir dir;
};

// A file that refuses to create its stream, or gives a stream that refuses
// its format; everything else goes to the real file.
class RefusingStream final : public ComObject<IAVIStream> {
 public:
  // Takes over the caller's reference without adding one; the destructor gives it back.
  explicit RefusingStream(PAVISTREAM inner) : inner_(inner) {}
  ~RefusingStream() override { inner_->Release(); }
  HRESULT Info(AVISTREAMINFOA* info, LONG size) override { return inner_->Info(info, size); }
  LONG FindSample(LONG position, LONG flags) override { return inner_->FindSample(position, flags); }
  HRESULT ReadFormat(LONG position, LPVOID format, LONG* size) override {
    return inner_->ReadFormat(position, format, size);
  }
  // The one call that is not forwarded.
  HRESULT SetFormat(LONG, LPVOID, LONG) override { return AVIERR_UNSUPPORTED; }
  HRESULT Read(LONG start, LONG samples, LPVOID buffer, LONG size, LONG* bytes, LONG* read) override {
    return inner_->Read(start, samples, buffer, size, bytes, read);
  }
  HRESULT Write(LONG start, LONG samples, LPVOID buffer, LONG size, DWORD flags, LONG* written,
                LONG* bytes) override {
    return inner_->Write(start, samples, buffer, size, flags, written, bytes);
  }

 private:
  PAVISTREAM inner_;
};

class RefusingFile final : public ComObject<IAVIFile> {
 public:
  // Owns the inner file's reference in the same way as RefusingStream owns its stream's.
  RefusingFile(PAVIFILE inner, bool refuseStream) : inner_(inner), refuseStream_(refuseStream) {}
  ~RefusingFile() override { inner_->Release(); }
  HRESULT Info(AVIFILEINFOA* info, LONG size) override { return inner_->Info(info, size); }
  HRESULT GetStream(IAVIStream** stream, DWORD type, LONG index) override {
    return inner_->GetStream(stream, type, index);
  }
  // The result is null on either failure. With refuseStream_ false the real stream is created and
  // wrapped, so the refusal comes one step later, at SetFormat.
  HRESULT CreateStream(IAVIStream** stream, AVISTREAMINFOA* info) override {
    *stream = nullptr;
    if (refuseStream_) return AVIERR_UNSUPPORTED;
    PAVISTREAM real = nullptr;
    const HRESULT hr = inner_->CreateStream(&real, info);
    if (SUCCEEDED(hr)) *stream = new RefusingStream(real);
    return hr;
  }

 private:
  PAVIFILE inner_;
  bool refuseStream_;
};

}  // namespace

// Both cases end in the same message by different routes: in the first the size query answers 40
// and the fill then returns ICERR_BADFORMAT, in the second the size of 20 is already below the 40
// bytes of a BITMAPINFOHEADER.
TEST_F(WriterFailures, ACompressorThatCannotGiveItsFormatCreatesNoStream) {
  struct Case {
    const char* what;
    LRESULT formatSize;
    bool failFill;
  } cases[] = {{"the format cannot be filled", 40, true}, {"a format shorter than a bitmap header", 20, false}};
  for (const Case& c : cases) {
    ASSERT_EQ(AviCreate(0, Path(dir.File("0.avi")), 64, 48, 25), 1);
    FailingDriver::driver.formatSize = c.formatSize;
    FailingDriver::failFormatFill = c.failFill;
    ChooseTestCompressor();
    // Starts after the create and the choice, so the text holds only what AviInit prints.
    DbgCapture capture;
    EXPECT_EQ(AviInit(0), 0) << c.what;
    EXPECT_EQ(capture.Text(), "Error retrieving compressed format\n") << c.what;
    EXPECT_EQ(g_aviWriters[0].ps, nullptr) << c.what;
    // The writer still has its file after this failure, so it takes AviClose to end it; the file
    // is checked for only afterwards.
    ASSERT_EQ(AviClose(0), 1);
    EXPECT_FALSE(std::filesystem::exists(dir.File("0.avi"))) << c.what;
  }
  FailingDriver::failFormatFill = false;
  FailingDriver::driver.formatSize = 40;
}

// Follows the frame count through a failure: the first frame makes it 1, the failed one leaves it
// at 1, and the third is written as the second sample, so the file ends with two.
TEST_F(WriterFailures, AFrameTheCompressorFailsIsNotWritten) {
  ChooseTestCompressor();
  ASSERT_EQ(AviInit(0), 1);
  const auto frame = MakeFrame(64, 48, 0);
  ASSERT_EQ(AviAddFrame(0, const_cast<BYTE*>(frame.data())), 1);
  FailingDriver::failCompress = true;
  DbgCapture capture;
  EXPECT_EQ(AviAddFrame(0, const_cast<BYTE*>(frame.data())), 0);
  FailingDriver::failCompress = false;
  char pointer[32];
  // The message prints the caller's buffer address, so the expected text is built with the same %p
  // format.
  std::snprintf(pointer, sizeof(pointer), "%p", static_cast<const void*>(frame.data()));
  EXPECT_EQ(capture.Text(), std::string("Failed to compress frame (ptr: ") + pointer + "  num: 1)\n");
  EXPECT_EQ(g_aviWriters[0].framesWritten, 1);
  ASSERT_EQ(AviAddFrame(0, const_cast<BYTE*>(frame.data())), 1);
  ASSERT_EQ(AviClose(0), 1);
  EXPECT_EQ(ReadRecordedStream(dir.File("0.avi")).keys.size(), 2u);
}

// No compressor is chosen, so AviInit gets as far as the file itself. Unlike a compressor's format
// failure, this one makes AviInit drop the file and delete it without a call to AviClose.
TEST_F(WriterFailures, AFileThatRefusesTheStreamOrItsFormatIsClosed) {
  struct Case {
    bool refuseStream;
    const char* line;
  } cases[] = {{true, "error: failed to create stream\n"}, {false, "error: failed to set stream format\n"}};
  for (const Case& c : cases) {
    ASSERT_EQ(AviCreate(0, Path(dir.File("0.avi")), 64, 48, 25), 1);
    AviWriter& writer = g_aviWriters[0];
    // The wrapper takes the writer's reference to the real file, so releasing the wrapper closes
    // the real file too.
    writer.pf = new RefusingFile(writer.pf, c.refuseStream);
    DbgCapture capture;
    EXPECT_EQ(AviInit(0), 0);
    EXPECT_EQ(capture.Text(), c.line);
    EXPECT_EQ(writer.pf, nullptr);
    EXPECT_EQ(writer.ps, nullptr);
    // A stream without its format is no recording: the file goes.
    EXPECT_FALSE(std::filesystem::exists(dir.File("0.avi"))) << c.line;
  }
}
