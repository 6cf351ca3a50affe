// AVI-file streams through the exported calls: InitVideo2, PlayVideo,
// GetImage pulling decoded frames at the host's pace, the stream's format
// and the stop.
#include "stream_host.h"

#include <avi_fixtures.h>
#include <core/library_state.h>
#include <graph/video_graph.h>
#include <media_fixtures.h>
#include <support/dbg_capture.h>

#include <cstring>
#include <string>

namespace {

using AviInputTest = StreamsTest;

// Copies the pixels out as a value that compares with the fixtures' pictures. The record's own
// size is not consulted, so `bytes` must not go beyond the picture behind pImage.
avitest::Bytes ImageOf(const FrameData* frame, size_t bytes) {
  return avitest::Bytes(frame->pImage, frame->pImage + bytes);
}

// References held on an interface, read without changing it.
ULONG References(IUnknown* object) {
  // Release returns the count it leaves behind. With 2 references held, AddRef makes 3 and Release
  // returns 2, the number from before the call.
  object->AddRef();
  return object->Release();
}

// An AVI file whose information is given by the test.
class InfoFile final : public ComObject<IAVIFile> {
 public:
  InfoFile(HRESULT result, const AVIFILEINFOA& info) : result_(result), info_(info) {}
  HRESULT Info(AVIFILEINFOA* info, LONG size) override {
    // Copies no more than the smaller of the caller's size and the structure, so a short buffer is
    // not overrun. On a failing result the caller's structure stays untouched.
    if (SUCCEEDED(result_)) std::memcpy(info, &info_, std::min<size_t>(size, sizeof(info_)));
    return result_;
  }
  // Only Info is answered. The object can therefore stand in for a file only after PlayVideo has
  // made the frame reader; opening a stream through it would fail.
  HRESULT GetStream(IAVIStream**, DWORD, LONG) override { return E_NOTIMPL; }
  HRESULT CreateStream(IAVIStream**, AVISTREAMINFOA*) override { return E_NOTIMPL; }

 private:
  HRESULT result_;
  AVIFILEINFOA info_;
};

}  // namespace

TEST_F(AviInputTest, TenFrameFileIsReadFrameByFrameUpToItsEnd) {
  avitest::TempDir dir;
  const std::string path = dir.Path("ten.avi");
  // The returned pictures are the expected pixel bytes by position: pictures[0] is what the first
  // GetImage must show.
  const auto pictures = avitest::WriteRgbAvi(path, 64, 48, 10);
  DbgCapture log;
  ASSERT_EQ(InitVideo2(2, path.c_str(), 55), 1);
  // The path line comes first, then the length in frames, which is the same 10 that AviGetDuration
  // gives below.
  EXPECT_EQ(log.Text(), "InitVideo2 (" + path + ") - iSource: 2\nduration = 10\n");
  EXPECT_EQ(g_streams[2].inUse, 1);
  EXPECT_EQ(g_streams[2].live, 0);
  EXPECT_EQ(g_streams[2].stopped, 1) << "InitVideo2 plays nothing";
  __int64 frames = 0;
  EXPECT_EQ(AviGetDuration(2, &frames), 1);
  EXPECT_EQ(frames, 10);

  // No frame reader before PlayVideo.
  log.Clear();
  // Even a waiting call returns at once with null here, and the counter stays 0, because only
  // PlayVideo makes the reader that GetImage takes from.
  EXPECT_EQ(GetImage(2, 1), nullptr);
  EXPECT_EQ(log.Text(), "warning - no frame reader for stream 2\n");
  EXPECT_EQ(GetFrame(2), 0);

  ASSERT_EQ(PlayVideo(), 1);
  // An AVI-file stream gets no frame buffer. GetImage reads its pictures on demand, so a null
  // buffer here is the normal playing state.
  EXPECT_EQ(g_streams[2].pFrameBuffer.load(), nullptr);
  EXPECT_EQ(g_streams[2].stopped, 0);
  const FrameData* first = nullptr;
  for (int i = 0; i < 10; ++i) {
    const FrameData* frame = GetImage(2, i % 2);  // wait plays no part
    ASSERT_NE(frame, nullptr) << i;
    if (!first) first = frame;
    EXPECT_EQ(frame, first) << "one record per stream";
    // Numbers count from 1 while positions count from 0: the picture at position 0 is handed out
    // as frame 1, and the last one, at position 9, as frame 10.
    EXPECT_EQ(frame->frameNumber, i + 1);
    EXPECT_EQ(frame->iSource, 2);
    EXPECT_EQ(frame->userValue, 55);
    EXPECT_EQ(frame->timeStamp, 0);
    EXPECT_EQ(frame->pFormat, first->pFormat) << "the format block is made once";
    // The picture has to be compared before the next GetImage, since successive calls hand back
    // the same record.
    EXPECT_EQ(ImageOf(frame, pictures[i].size()), pictures[i]) << "frame " << i;
  }
  EXPECT_EQ(GetFrame(2), 10);
  ASSERT_NE(first->pFormat, nullptr);
  const BITMAPINFOHEADER& header = first->pFormat->bmiHeader;
  EXPECT_EQ(header.biWidth, 64);
  EXPECT_EQ(header.biHeight, 48);
  // 64 pixels of 3 bytes make rows of 192 bytes, already a multiple of 4, so no padding is added:
  // 192 * 48 = 9216.
  EXPECT_EQ(header.biSizeImage, 64u * 48 * 3);
  EXPECT_EQ(first->pFormat->AvgTimePerFrame, FPS2RefTime(25));

  // The eleventh call asks for position 10, past the end: the counter stays.
  GetImage(2, 0);
  EXPECT_EQ(GetFrame(2), 10);

  // The stop clears the file, the reader and the format block. `first` must not be read from here
  // on, as its pFormat belonged to the stopped stream.
  ASSERT_TRUE(StopAndWait());
  EXPECT_EQ(g_streams[2].pAviFile, nullptr);
  EXPECT_EQ(g_streams[2].pGetFrame, nullptr);
  EXPECT_EQ(g_streams[2].aviFrame.pFormat, nullptr);
  EXPECT_EQ(GetImage(2, 0), nullptr);
  // Opened again, the stream plays from its start.
  ASSERT_EQ(InitVideo2(2, path.c_str(), 56), 1);
  ASSERT_EQ(PlayVideo(), 1);
  const FrameData* again = GetImage(2, 0);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->frameNumber, 1);
  EXPECT_EQ(again->userValue, 56);
  EXPECT_EQ(ImageOf(again, pictures[0].size()), pictures[0]);
}

TEST_F(AviInputTest, MjpegFileReportsTwentyFourBitPictures) {
  avitest::TempDir dir;
  const std::string path = dir.Path("mjpeg.avi");
  avitest::WriteWithFfmpeg(path, "mjpeg", 320, 240, 5);
  ASSERT_EQ(InitVideo2(0, path.c_str(), 0), 1);
  VIDEOINFOHEADER format;
  // The fill makes fields that are not written recognisable: a 16-bit field then reads 0xABAB and
  // a 32-bit one 0xABABABAB. It also proves that the zero in dwBitErrorRate was written and not
  // merely left over.
  std::memset(&format, 0xAB, sizeof(format));
  ASSERT_EQ(GetStreamFormat(0, &format), 1);
  EXPECT_EQ(format.bmiHeader.biSize, 40u);
  EXPECT_EQ(format.bmiHeader.biWidth, 320);
  EXPECT_EQ(format.bmiHeader.biHeight, 240);
  EXPECT_EQ(format.bmiHeader.biBitCount, 24);
  EXPECT_EQ(format.bmiHeader.biCompression, static_cast<DWORD>(BI_RGB));
  // 320 * 3 = 960 bytes a row, times 240 rows, gives 230400. It is the size of the decoded
  // picture, not of a compressed MJPEG frame.
  EXPECT_EQ(format.bmiHeader.biSizeImage, 230400u);
  EXPECT_EQ(format.rcSource.right, 320);
  EXPECT_EQ(format.rcTarget.bottom, 240);
  EXPECT_EQ(format.dwBitErrorRate, 0u);
  EXPECT_EQ(format.AvgTimePerFrame, FPS2RefTime(25));
  EXPECT_EQ(format.bmiHeader.biPlanes, 0xABAB) << "fields not named keep the caller's values";
  EXPECT_EQ(format.bmiHeader.biClrUsed, 0xABABABABu);

  ASSERT_EQ(PlayVideo(), 1);
  const FrameData* frame = GetImage(0, 1);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->pFormat->bmiHeader.biWidth, 320);
  EXPECT_EQ(frame->pFormat->bmiHeader.biBitCount, 24);
  EXPECT_EQ(frame->pFormat->bmiHeader.biSizeImage, 230400u);
  // Two decoders may round differently, so the picture is held to a signal-to-noise limit against
  // FFmpeg's instead of being compared byte for byte.
  const auto decoded = avitest::DecodeWithFfmpeg(path);
  ASSERT_FALSE(decoded.empty());
  EXPECT_GT(Psnr(ImageOf(frame, 230400), decoded[0]), avitest::kDecodersAgree);
}

TEST_F(AviInputTest, FailuresLogThePathAndCloseTheEarlierInput) {
  avitest::TempDir dir;
  const std::string good = dir.Path("good.avi");
  avitest::WriteRgbAvi(good, 32, 16, 3);
  const std::string audioOnly = dir.Path("audio.avi");
  // A well-formed AVI file whose single stream is audio. It gets past the opening and fails only
  // when the video stream is asked for, which the missing file can't reach.
  avitest::WriteFile(audioOnly,
                     avitest::Riff("AVI ", avitest::Join({avitest::HeaderList({{streamtypeAUDIO, 0, 0, 1, avitest::Bytes(18, 0), {}}}),
                                                          avitest::List("movi", avitest::Chunk("00wb", avitest::Bytes(4, 1)))})));
  const std::string missing = dir.Path("missing.avi");
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {missing, "Failed to open avi file (" + missing + ")\n"},
      {audioOnly, "Failed to retreive video stream from avi file (" + audioOnly + ")\n"},
  };
  for (const auto& c : cases) {
    // A good file is opened first in each round. Without it the null pointers checked below would
    // prove nothing, as the slot could have been empty all along.
    ASSERT_EQ(InitVideo2(1, good.c_str(), 0), 1);
    // Capturing starts after the good file is opened, so that its lines do not mix with those of
    // the failing call.
    DbgCapture log;
    EXPECT_EQ(InitVideo2(1, c.path.c_str(), 0), 0);
    EXPECT_EQ(log.Text(), "InitVideo2 (" + c.path + ") - iSource: 1\n" + c.message);
    EXPECT_EQ(g_streams[1].pAviFile, nullptr) << c.path;
    EXPECT_EQ(g_streams[1].pAviStream, nullptr) << c.path;
  }
  DbgCapture log;
  // Stream numbers outside the table are refused before the path line is logged, hence the empty
  // text even though the file itself is good.
  EXPECT_EQ(InitVideo2(32, good.c_str(), 0), 0);
  EXPECT_EQ(InitVideo2(-1, good.c_str(), 0), 0);
  EXPECT_EQ(log.Text(), "");
}

// A PlayVideo that fails while the graph runs for a stream played before
// stops the graph: nothing is left running that no stop would reach, and a
// file can be added to it.
TEST_F(AviInputTest, FailedPlayOnARunningGraphLeavesItStopped) {
  AddCamera("Cam", VIRTUAL_CAMERA_RGB24);
  ASSERT_EQ(InitVideo(0, 0), 1);
  ASSERT_EQ(PlayVideo(), 1);
  // A waiting call that returns a frame proves that the graph is really running before the failure
  // is provoked.
  ASSERT_NE(GetImage(0, 1), nullptr);
  avitest::TempDir dir;
  const std::string unknown = dir.Path("unknown.avi");
  // The code names a format that must have no decoder. InitVideo2 still succeeds because it only
  // opens the file and its stream; the failure comes when PlayVideo needs a frame reader.
  const DWORD codec = mmioFOURCC('Q', 'Q', 'Q', 'Q');
  avitest::WriteAvi(unknown, avitest::VideoInfo(32, 16, 25, codec),
                    avitest::FormatBlock(avitest::DibHeader(32, 16, 24, codec)),
                    std::vector<avitest::Sample>(3, avitest::Sample{avitest::Bytes(100, 0x5a)}));
  ASSERT_EQ(InitVideo2(1, unknown.c_str(), 0), 1);
  EXPECT_EQ(PlayVideo(), 0);
  // Starts from the opposite of the expected value, so the check can't pass on a state that
  // GetState never wrote.
  OAFilterState state = State_Running;
  // A timeout of 0 asks without waiting. SUCCEEDED also lets through the success codes for a state
  // still changing, so the state itself is compared separately.
  ASSERT_TRUE(SUCCEEDED(g_pGraph->pMediaControl->GetState(0, &state)));
  EXPECT_EQ(state, State_Stopped);
  EXPECT_EQ(g_streams[0].pFrameBuffer.load(), nullptr);
  int done = 0;
  // Stopping what is already stopped must still report completion through `done`, or a host
  // waiting for it would hang.
  StopVideo(&done);
  EXPECT_EQ(done, 1);
  TempDir media;
  const std::string clip = media.File("clip.avi");
  WriteMediaFile(clip, {.container = "avi", .codec = "mjpeg", .frames = 5});
  DbgCapture log;
  EXPECT_EQ(InitVideo(2, AsPath(Utf16(clip)), 0), 1) << log.Text();
}

// A frame inside the file that does not decode is skipped by the GetImage
// that comes to it, with one line naming its position; the end of the file
// is asked for again, uncounted.
TEST_F(AviInputTest, FrameThatDoesNotDecodeIsSkippedWithALine) {
  avitest::TempDir dir;
  const std::string path = dir.Path("spoilt.avi");
  avitest::WriteWithFfmpeg(path, "mjpeg", 32, 16, 8);
  // The chunk is counted from 0, so position 5 is the picture that would have been frame number 6.
  avitest::SpoilVideoChunk(path, 5);
  ASSERT_EQ(InitVideo2(3, path.c_str(), 0), 1);
  ASSERT_EQ(PlayVideo(), 1);
  DbgCapture log;
  std::vector<int64_t> numbers;
  while (FrameData* frame = GetImage(3, 0)) {
    numbers.push_back(frame->frameNumber);
    // Ends the loop if the end of the file is never reported; 8 frames can't give more than 8
    // numbers.
    if (numbers.size() > 8) break;
  }
  // Number 6 is missing: the call that comes to position 5 moves on and returns the picture at
  // position 6 as frame 7. The skipped position is still counted, so the counter ends at 8 with 7
  // frames handed out.
  EXPECT_EQ(numbers, (std::vector<int64_t>{1, 2, 3, 4, 5, 7, 8}));
  EXPECT_EQ(log.TextWithoutFfmpeg(), "Frame 5 of stream 3 cannot be read; skipped\n");
  EXPECT_EQ(GetFrame(3), 8);
  EXPECT_EQ(GetImage(3, 0), nullptr);
  EXPECT_EQ(GetFrame(3), 8);
}

// A second PlayVideo opens a new frame reader; the old one, which holds the
// picture last taken, stays until the stream's next read.
TEST_F(AviInputTest, PlayingTwiceReplacesTheFrameReaderAfterTheFrameTaken) {
  avitest::TempDir dir;
  const std::string path = dir.Path("twice.avi");
  const auto pictures = avitest::WriteRgbAvi(path, 32, 16, 4);
  ASSERT_EQ(InitVideo2(0, path.c_str(), 0), 1);
  ASSERT_EQ(PlayVideo(), 1);
  // The baseline already includes the first reader's hold on the stream. It is taken after
  // PlayVideo so that a second reader shows up as exactly one more.
  const ULONG held = References(g_streams[0].pAviStream);
  const FrameData* first = GetImage(0, 0);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(PlayVideo(), 1);
  EXPECT_EQ(ImageOf(first, pictures[0].size()), pictures[0]) << "the frame taken before is still readable";
  EXPECT_EQ(References(g_streams[0].pAviStream), held + 1) << "both readers hold the stream";
  // This read is what lets the old reader go, so `first` must be compared before it. The count
  // falls back to the baseline, with the new reader in the old one's place.
  const FrameData* frame = GetImage(0, 0);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(References(g_streams[0].pAviStream), held) << "the first reader still holds the stream";
  // The second PlayVideo does not reset the counter: one frame was taken before, so the new reader
  // goes on at position 1 and gives frame 2.
  EXPECT_EQ(frame->frameNumber, 2);
  EXPECT_EQ(ImageOf(frame, pictures[1].size()), pictures[1]);
}

TEST_F(AviInputTest, SetUpIsRefusedWhilePlayingAndReplacesAGraphChain) {
  TempDir media;
  const std::string clip = media.File("clip.mp4");
  WriteMediaFile(clip, {.container = "mp4", .codec = "mpeg4", .frames = 50});
  avitest::TempDir dir;
  const std::string path = dir.Path("input.avi");
  avitest::WriteRgbAvi(path, 32, 16, 4);
  // The media file's chain would go on counting frames into the stream.
  ASSERT_EQ(InitVideo(0, AsPath(Utf16(clip)), 0), 1);
  // Takes over the slot that the media file holds. This is allowed as nothing plays yet, and it
  // has to remove the chain from the graph.
  ASSERT_EQ(InitVideo2(0, path.c_str(), 0), 1);
  ASSERT_EQ(PlayVideo(), 1);
  DbgCapture log;
  // The path line is logged before the refusal, so both lines appear. The input that is playing
  // must survive the refused call.
  EXPECT_EQ(InitVideo2(0, path.c_str(), 0), 0);
  EXPECT_EQ(log.Text(), "InitVideo2 (" + path + ") - iSource: 0\nInitVideo2 - stream 0 is playing; stop it first\n");
  EXPECT_NE(g_streams[0].pAviFile, nullptr) << "a refused call keeps the input";
  EXPECT_FALSE(g_pGraph->HasStream(0)) << "no chain is left to count frames into the stream";
  // No GetImage was called, so any count above 0 could only come from a chain still delivering the
  // clip's frames.
  EXPECT_EQ(GetFrame(0), 0);
  log.Clear();
  EXPECT_EQ(DumpGraphInfo(), 1);
  EXPECT_EQ(log.Text(), "");
}

TEST_F(AviInputTest, UnreadableOrRatelessInformationGivesNoFrameTime) {
  avitest::TempDir dir;
  const std::string path = dir.Path("info.avi");
  avitest::WriteRgbAvi(path, 32, 16, 4);
  // A complete description at 25 frames a second. The copies below change one field each, so a
  // missing frame time can be put down to that field alone.
  AVIFILEINFOA rated = {};
  rated.dwWidth = 32;
  rated.dwHeight = 16;
  rated.dwScale = 1;
  rated.dwRate = 25;
  AVIFILEINFOA noScale = rated, noRate = rated;
  noScale.dwScale = 0;
  noRate.dwRate = 0;
  const struct {
    HRESULT result;
    AVIFILEINFOA info;
    const char* name;
  } cases[] = {{E_FAIL, rated, "unreadable"}, {S_OK, noScale, "scale 0"}, {S_OK, noRate, "rate 0"}};
  for (const auto& c : cases) {
    ASSERT_EQ(InitVideo2(3, path.c_str(), 0), 1);
    ASSERT_EQ(PlayVideo(), 1);
    StreamData& stream = g_streams[3];
    // The real file is set aside and replaced only after PlayVideo, whose reader goes on decoding
    // from the real stream. Only the questions about the format reach the replacement.
    PAVIFILE file = stream.pAviFile;
    stream.pAviFile = new InfoFile(c.result, c.info);
    DbgCapture log;
    VIDEOINFOHEADER format = {};
    const FrameData* frame = GetImage(3, 0);
    if (FAILED(c.result)) {
      EXPECT_EQ(GetStreamFormat(3, &format), 0);
      EXPECT_EQ(frame, nullptr) << "a frame without a known format is not handed out";
      // A picture that is held back for want of a format is not counted either.
      EXPECT_EQ(GetFrame(3), 0);
      // GetImage and GetStreamFormat each ask for the information and each log the failure, so the
      // same line appears twice; 0x80004005 is E_FAIL.
      EXPECT_EQ(log.Text(), "Failed to retrieve file info for avi stream 3 (0x80004005)\n"
                            "Failed to retrieve file info for avi stream 3 (0x80004005)\n");
    } else {
      EXPECT_EQ(GetStreamFormat(3, &format), 1) << c.name;
      // With a scale or rate of 0 no frame interval can be worked out. The time is given as 0,
      // while the call succeeds and the picture size is still filled in.
      EXPECT_EQ(format.AvgTimePerFrame, 0) << c.name;
      EXPECT_EQ(format.bmiHeader.biSizeImage, 32u * 16 * 3) << c.name;
      ASSERT_NE(frame, nullptr) << c.name;
      EXPECT_EQ(frame->pFormat->AvgTimePerFrame, 0) << c.name;
    }
    // The replacement is released and the real file put back before the stop, so that the stream
    // closes the file it opened.
    stream.pAviFile->Release();
    stream.pAviFile = file;
    ASSERT_TRUE(StopAndWait());
  }
}
