// Streams set up, played, read and stopped through the exported calls, with
// virtual cameras and generated media files.
#include "stream_host.h"

#include <core/library_state.h>
#include <core/stream_control.h>
#include <core/stream_frame_buffer.h>
#include <frames/frame_buffer.h>
#include <graph/video_graph.h>
#include <media_fixtures.h>
#include <platform/host.h>
#include <stub_filter.h>
#include <support/dbg_capture.h>

#include <atomic>
#include <chrono>
#include <fstream>

namespace {

using StreamControlTest = StreamsTest;

// Frame numbers of one stream count up without a gap.
void ExpectCountingFrom(const std::vector<TakenFrame>& frames, int64_t first, int iSource, int userValue) {
  ASSERT_FALSE(frames.empty()) << "stream " << iSource;
  EXPECT_GE(frames.front().frameNumber, first);
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].iSource, iSource);
    EXPECT_EQ(frames[i].userValue, userValue);
    if (i > 0) {
      EXPECT_GT(frames[i].frameNumber, frames[i - 1].frameNumber) << "stream " << iSource;
    }
  }
}

}  // namespace

// Seconds times frames a second is a whole count only up to rounding: at 30
// or 30000/1001 frames a second the product falls just below it.
TEST_F(StreamControlTest, FileLengthIsTheWholeFrameCountAtEveryRate) {
  TempDir dir;
  const struct {
    const char* container;
    int rateNum, rateDen, frames;
  } cases[] = {{"avi", 30, 1, 40}, {"mp4", 30, 1, 40}, {"avi", 30000, 1001, 41}, {"matroska", 24, 1, 37}};
  int iSource = 0;
  for (const auto& c : cases) {
    const std::string path = dir.File("clip" + std::to_string(iSource) + (c.container[0] == 'm' ? ".mkv" : ".avi"));
    WriteMediaFile(path, {.container = c.container, .codec = "mjpeg", .rateNum = c.rateNum, .rateDen = c.rateDen,
                          .frames = c.frames});
    ASSERT_EQ(InitVideo(iSource, AsPath(Utf16(path)), 0), 1) << path;
    __int64 frames = -1;
    EXPECT_EQ(AviGetDuration(iSource, &frames), 1);
    EXPECT_EQ(frames, c.frames) << c.container << " at " << c.rateNum << "/" << c.rateDen;
    ++iSource;
  }
}

// A stream header whose length in its time base is past any count of
// 100-ns units (here 2^32 - 1 samples of 2^31 - 1 seconds each): the length
// is the frames the file holds, never a negative figure made of the header.
TEST_F(StreamControlTest, AbsurdStreamTimingStillGivesTheFramesTheFileHolds) {
  TempDir dir;
  const std::string path = dir.File("long.avi");
  WriteMediaFile(path, {.container = "avi", .codec = "ffv1", .frames = 10});
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const size_t strh = bytes.find("strh");
  ASSERT_NE(strh, std::string::npos);
  // dwScale, dwRate, then dwStart and dwLength, behind the chunk header.
  const uint32_t timing[4] = {0x7FFFFFFF, 1, 0, 0xFFFFFFFF};
  file.seekp(static_cast<std::streamoff>(strh + 8 + 20));
  file.write(reinterpret_cast<const char*>(timing), sizeof timing);
  file.close();
  ASSERT_EQ(InitVideo(0, AsPath(Utf16(path)), 0), 1);
  __int64 frames = -1;
  EXPECT_EQ(AviGetDuration(0, &frames), 1);
  EXPECT_EQ(frames, 10);
}

TEST_F(StreamControlTest, TwoDevicesAndTwoFilesPlayAtOnceEachWithItsOwnNumbers) {
  TempDir dir;
  const std::string mp4 = dir.File("a.mp4"), avi = dir.File("b.avi");
  WriteMediaFile(mp4, {.container = "mp4", .codec = "mpeg4", .frames = 40});
  WriteMediaFile(avi, {.container = "avi", .codec = "ffv1", .width = 176, .height = 144, .frames = 30});
  ASSERT_EQ(AddCamera("Left", VIRTUAL_CAMERA_RGB24, 320, 240), 0);
  ASSERT_EQ(AddCamera("Right", VIRTUAL_CAMERA_YUY2, 160, 120), 1);

  ASSERT_EQ(InitVideo(0, 100), 1);
  ASSERT_EQ(InitVideo(1, 101), 1);
  DbgCapture log;
  ASSERT_EQ(InitVideo(2, AsPath(Utf16(mp4)), 102), 1);
  ASSERT_EQ(InitVideo(3, AsPath(Utf16(avi)), 103), 1);
  EXPECT_NE(log.Text().find("InitVideo (file) - iSource: 2\n"), std::string::npos);
  EXPECT_NE(log.Text().find("duration = 40\n"), std::string::npos);
  EXPECT_NE(log.Text().find("duration = 30\n"), std::string::npos);

  EXPECT_EQ(g_streams[0].frameCounter, 1);
  EXPECT_EQ(g_streams[0].duration, 0);
  EXPECT_EQ(g_streams[0].live, 1);
  EXPECT_EQ(g_streams[2].frameCounter, 0);
  EXPECT_EQ(g_streams[2].live, 0);
  __int64 frames = -1;
  EXPECT_EQ(AviGetDuration(3, &frames), 1);
  EXPECT_EQ(frames, 30);
  EXPECT_EQ(AviGetDuration(0, &frames), 0);  // a device has no file
  EXPECT_EQ(frames, 0);

  const std::pair<int, LONG> widths[] = {{0, 320}, {1, 160}, {2, 160}, {3, 176}};
  for (auto [stream, width] : widths) {
    VIDEOINFOHEADER format = {};
    EXPECT_EQ(GetStreamFormat(stream, &format), 1) << stream;
    EXPECT_EQ(format.bmiHeader.biWidth, width) << stream;
  }

  ASSERT_EQ(PlayVideo(), 1);
  auto taken = TakeFrames({0, 1, 2, 3}, 20, 20, {{0, {320, 240}}});
  ExpectCountingFrom(taken[0], 1, 0, 100);
  ExpectCountingFrom(taken[1], 1, 1, 101);
  ExpectCountingFrom(taken[2], 0, 2, 102);
  ExpectCountingFrom(taken[3], 0, 3, 103);
  // A file stream's producer waits for every frame to be taken.
  ASSERT_GE(taken[2].size(), 20u);
  for (size_t i = 0; i < 20; ++i) EXPECT_EQ(taken[2][i].frameNumber, static_cast<int64_t>(i));
  EXPECT_GE(taken[0].back().patternIndex, 0);
}

TEST_F(StreamControlTest, StopWithoutPlayingStreamsIsDoneAtOnce) {
  DbgCapture log;
  int done = 0;
  EXPECT_EQ(StopVideo(&done), 1);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(StopVideo(nullptr), 1);
  EXPECT_EQ(log.Text(), "");
}

TEST_F(StreamControlTest, StopTearsDownAndCanBeRepeatedAtOnce) {
  AddCamera("Cam", VIRTUAL_CAMERA_RGB24);
  ASSERT_EQ(InitVideo(0, 7), 1);
  ASSERT_EQ(PlayVideo(), 1);
  ASSERT_NE(GetImage(0, 1), nullptr);
  DbgCapture log;
  int first = -1, second = -1;
  EXPECT_EQ(StopVideo(&first), 1);
  EXPECT_EQ(StopVideo(&second), 1);  // right after, while the first may still run
  WaitForStopDone(&first);
  WaitForStopDone(&second);
  EXPECT_EQ(std::atomic_ref<int>(first).load(), 1);
  EXPECT_EQ(std::atomic_ref<int>(second).load(), 1);
  EXPECT_EQ(log.Text().find(" need stop on stream 0\n"), 0u);
  EXPECT_EQ(g_streams[0].pFrameBuffer.load(), nullptr);
  EXPECT_EQ(g_streams[0].stopped, 1);
  EXPECT_EQ(GetImage(0, 0), nullptr);
  // Once stopped, a third stop finds nothing to do.
  int third = 0;
  EXPECT_EQ(StopVideo(&third), 1);
  EXPECT_EQ(third, 1);
  // The chain is still there: the stream plays again at once.
  ASSERT_EQ(PlayVideo(), 1);
  EXPECT_NE(GetImage(0, 1), nullptr);
}

// The host stops taking frames of a file stream, whose producer then waits
// inside the frame buffer (and holds every other stream's delivery): the
// stop must still finish.
TEST_F(StreamControlTest, StopEndsAProducerHeldByAnUntakenFileFrame) {
  TempDir dir;
  const std::string path = dir.File("held.mp4");
  WriteMediaFile(path, {.container = "mp4", .codec = "mpeg4", .frames = 200});
  AddCamera("Cam", VIRTUAL_CAMERA_RGB24);
  ASSERT_EQ(InitVideo(0, 0), 1);
  ASSERT_EQ(InitVideo(1, AsPath(Utf16(path)), 0), 1);
  ASSERT_EQ(PlayVideo(), 1);
  ASSERT_NE(GetImage(1, 1), nullptr);
  FrameBufferUse(g_streams[1])->AwaitWaiters(1);  // the producer waits behind the untaken frame
  EXPECT_TRUE(StopAndWait(10));
  EXPECT_EQ(g_streams[1].pFrameBuffer.load(), nullptr);
}

TEST_F(StreamControlTest, SetUpCallsRefuseAPlayingStream) {
  AddCamera("Cam", VIRTUAL_CAMERA_RGB24);
  ASSERT_EQ(InitVideo(0, 0), 1);
  ASSERT_EQ(PlayVideo(), 1);
  DbgCapture log;
  EXPECT_EQ(InitVideo(0, 0), 0);
  EXPECT_EQ(log.Text(), "InitVideo - stream 0 is playing; stop it first\n");
  // Playing again replaces the buffer the graph delivers into with a fresh one.
  ASSERT_NE(GetImage(0, 1), nullptr);
  ASSERT_EQ(PlayVideo(), 1);
  EXPECT_NE(GetImage(0, 1), nullptr);
}

// A PlayVideo on a playing stream gives it a fresh buffer; the frame that
// the host took from the old one stays readable until its next GetImage.
TEST_F(StreamControlTest, PlayingAgainKeepsTheFrameTakenUntilTheNextGetImage) {
  AddCamera("Cam", VIRTUAL_CAMERA_RGB24, 320, 240);
  ASSERT_EQ(InitVideo(0, 0), 1);
  ASSERT_EQ(PlayVideo(), 1);
  const FrameData* frame = GetImage(0, 1);
  ASSERT_NE(frame, nullptr);
  const size_t bytes = 320 * 240 * 3;
  const std::vector<BYTE> picture(frame->pImage, frame->pImage + bytes);
  const int64_t number = frame->frameNumber;
  ASSERT_EQ(PlayVideo(), 1);
  EXPECT_EQ(frame->frameNumber, number);
  EXPECT_EQ(std::vector<BYTE>(frame->pImage, frame->pImage + bytes), picture);
  EXPECT_NE(GetImage(0, 1), nullptr);
  EXPECT_EQ(g_streams[0].replacedFrameBuffer.load(), nullptr) << "the next GetImage let the old buffer go";
}

TEST_F(StreamControlTest, SettingUpAStreamAgainReplacesItsChain) {
  AddCamera("First", VIRTUAL_CAMERA_RGB24, 320, 240);
  ASSERT_EQ(InitVideo(0, 1), 1);
  ASSERT_EQ(InitVideo(0, 2), 1);
  DbgCapture log;
  ASSERT_EQ(DumpGraphInfo(), 1);
  // One source, one breakout filter, one sink: the first chain is gone.
  const std::string text = log.Text();
  size_t sources = 0;
  for (size_t at = text.find("Video Source"); at != std::string::npos; at = text.find("Video Source", at + 1))
    ++sources;
  EXPECT_EQ(sources, 1u) << text;
  ASSERT_EQ(PlayVideo(), 1);
  auto taken = TakeFrames({0}, 5, 10);
  for (const TakenFrame& frame : taken[0]) EXPECT_EQ(frame.userValue, 2);
}

TEST_F(StreamControlTest, DumpGraphInfoListsTheChainOfADeviceStream) {
  AddCamera("Cam", VIRTUAL_CAMERA_MJPG, 320, 240);
  ASSERT_EQ(InitVideo(0, 0), 1);
  DbgCapture log;
  EXPECT_EQ(DumpGraphInfo(), 1);
  const std::string text = log.Text();
  for (const char* name : {" Filter: Video Source (", " Filter: MJPEG Decompressor (", " Filter: Video Breakout (",
                           " Filter: Empty Sink ("})
    EXPECT_NE(text.find(name), std::string::npos) << name << " in\n" << text;
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines, 4u) << text;
}

TEST_F(StreamControlTest, BadIndexesFailWithoutTouchingTheTables) {
  DbgCapture log;
  EXPECT_EQ(InitVideo(32, 0), 0);
  EXPECT_EQ(InitVideo(-1, 0), 0);
  EXPECT_EQ(log.Text(), "");
  const std::u16string path = Utf16("/nonexistent.avi");
  EXPECT_EQ(InitVideo(32, AsPath(path), 0), 0);
  EXPECT_EQ(log.Text(), "InitVideo (file) - iSource: 32\n");
  __int64 frames = 0;
  EXPECT_EQ(AviGetDuration(32, &frames), 0);
  EXPECT_EQ(AviGetDuration(0, nullptr), 0);
  VIDEOINFOHEADER format = {};
  EXPECT_EQ(GetStreamFormat(32, &format), 0);
  EXPECT_EQ(SetStreamFormat(-1, &format), 0);
  // A device number past the last device.
  log.Clear();
  EXPECT_EQ(InitVideo(5, 0), 0);
  EXPECT_EQ(log.Text(), "Failed to get source filter 5 (0x80004005)\n");
}

// A graph run for no stream would count as stopped while it runs, and take
// no file any more: a PlayVideo with nothing to play does not run it.
TEST_F(StreamControlTest, PlayWithNothingSetUpFailsAndTheNextFileStillPlays) {
  DbgCapture log;
  EXPECT_EQ(PlayVideo(), 0);
  EXPECT_EQ(log.Text(), "PlayVideo - no stream is set up\n");
  TempDir dir;
  const std::string path = dir.File("after.avi");
  WriteMediaFile(path, {.container = "avi", .codec = "mjpeg", .frames = 10});
  ASSERT_EQ(InitVideo(0, AsPath(Utf16(path)), 0), 1) << log.Text();
  ASSERT_EQ(PlayVideo(), 1);
  EXPECT_EQ(TakeFrames({0}, 10, 10)[0].size(), 10u);
}

namespace {

// A filter whose Stop fails while asked to.
class StopRefusingFilter final : public StubFilter {
 public:
  HRESULT Stop() override { return refuse.load() ? E_FAIL : StubFilter::Stop(); }
  std::atomic<bool> refuse{true};
};

int WaitForDone(const int& done) {
  WaitForStopDone(&done);
  return std::atomic_ref<const int>(done).load();
}

}  // namespace

// A stop whose graph does not stop says so in the flag and leaves the
// streams playing as they count, with buffers that take frames; a later
// stop finishes.
TEST_F(StreamControlTest, FailedGraphStopIsReportedAndALaterStopFinishes) {
  AddCamera("Cam", VIRTUAL_CAMERA_RGB24);
  ASSERT_EQ(InitVideo(0, 0), 1);
  auto* refusing = new StopRefusingFilter();
  ASSERT_TRUE(SUCCEEDED(g_pGraph->pGraph->AddFilter(refusing, u"Refuses to stop")));
  ASSERT_EQ(PlayVideo(), 1);
  ASSERT_NE(GetImage(0, 1), nullptr);
  DbgCapture log;
  int done = 0;
  StopVideo(&done);
  EXPECT_EQ(WaitForDone(done), -1);
  EXPECT_NE(log.Text().find(" Graph-Stop() failed\n"), std::string::npos) << log.Text();
  EXPECT_EQ(g_streams[0].stopped, 0);
  FrameBuffer* buffer = g_streams[0].pFrameBuffer.load();
  ASSERT_NE(buffer, nullptr);
  EXPECT_FALSE(buffer->closed.load());
  refusing->refuse = false;
  StopVideo(&done);
  EXPECT_EQ(WaitForDone(done), 1);
  EXPECT_EQ(g_streams[0].stopped, 1);
  EXPECT_EQ(g_streams[0].pFrameBuffer.load(), nullptr);
  refusing->Release();
}

// CloseTOBRIX right after a StopVideo that did not wait waits for the stop
// thread, and the library starts again as the first time.
TEST_F(StreamControlTest, CloseRightAfterStopWaitsForTheStopAndStartsAgain) {
  AddCamera("Cam", VIRTUAL_CAMERA_RGB24);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(InitTOBRIX(nullptr, nullptr), 1);
    ASSERT_EQ(InitVideo(0, round), 1);
    ASSERT_EQ(PlayVideo(), 1);
    FrameData* frame = GetImage(0, 1);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->userValue, round);
    StopVideo(nullptr);
    CloseTOBRIX();
    EXPECT_EQ(g_pGraph, nullptr);
    EXPECT_EQ(g_streams[0].inUse, 0);
  }
  ASSERT_EQ(InitTOBRIX(nullptr, nullptr), 1);
}

// AviPlayer::Play rebuilds the graph: a graph stream playing on stream 0 is
// stopped with it, and the player takes the index.
TEST_F(StreamControlTest, PlayerTakesStreamZeroFromAPlayingGraphStream) {
  TempDir dir;
  const std::string path = dir.File("clip.avi");
  WriteMediaFile(path, {.container = "avi", .codec = "mjpeg", .frames = 8});
  AddCamera("Cam", VIRTUAL_CAMERA_RGB24);
  ASSERT_EQ(InitVideo(0, 0), 1);
  ASSERT_EQ(PlayVideo(), 1);
  ASSERT_NE(GetImage(0, 1), nullptr);
  struct Counter : VideoHandler {
    void OnFrame(FrameData*) override { ++frames; }
    std::atomic<int> frames{0};
  } handler;
  AviPlayer player(&handler);
  std::string narrow = path;
  DbgCapture log;
  ASSERT_EQ(player.Play(narrow.data()), 1) << log.Text();
  // The grab thread holds at the end of the file.
  ASSERT_TRUE(AwaitStreamWaiters(1, std::chrono::seconds(10)));
  EXPECT_EQ(handler.frames.load(), 8);
  player.Stop();
  WaitForStopDone(&player.finished);
  EXPECT_EQ(player.IsFinished(), 1);
}

// An AVI file that the host plays on stream 0 is not the graph's to stop:
// Play refuses before it has torn down the host's other streams.
TEST_F(StreamControlTest, PlayerRefusesStreamZeroPlayingAnAviFileAndTouchesNothing) {
  TempDir dir;
  std::string path = dir.File("clip.avi");
  const std::string other = dir.File("other.mp4");
  WriteMediaFile(path, {.container = "avi", .codec = "mjpeg", .frames = 8});
  WriteMediaFile(other, {.container = "mp4", .codec = "mpeg4", .frames = 50});
  ASSERT_EQ(InitVideo2(0, path.c_str(), 0), 1);
  ASSERT_EQ(InitVideo(1, AsPath(Utf16(other)), 0), 1);
  ASSERT_EQ(PlayVideo(), 1);
  ASSERT_NE(GetImage(1, 1), nullptr);
  AviPlayer player(nullptr);
  DbgCapture log;
  EXPECT_EQ(player.Play(path.data()), 0);
  EXPECT_EQ(log.Text(), "AviPlayer::Play - stream 0 is playing; stop it first\n");
  EXPECT_EQ(g_streams[1].stopped, 0);
  EXPECT_NE(GetImage(1, 1), nullptr) << "the media file still plays";
  EXPECT_NE(GetImage(0, 0), nullptr) << "the AVI file still plays";
}

// Before InitTOBRIX and after CloseTOBRIX there is no graph manager: the
// calls fail (StopVideo has nothing to stop) and touch nothing.
TEST(StreamCallsWithoutLibrary, FailBeforeStartAndAfterClose) {
  HostRemoveVirtualCameras();
  auto expectRefused = [] {
    int done = 0;
    VIDEOINFOHEADER format = {};
    __int64 frames = 0;
    const std::u16string path = Utf16("/tmp/none.avi");
    EXPECT_EQ(InitVideo(0, 0), 0);
    EXPECT_EQ(InitVideo(0, AsPath(path), 0), 0);
    EXPECT_EQ(PlayVideo(), 0);
    EXPECT_EQ(StopVideo(&done), 1);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(AviGetDuration(0, &frames), 0);
    EXPECT_EQ(GetStreamFormat(0, &format), 0);
    EXPECT_EQ(SetStreamFormat(0, &format), 0);
    EXPECT_EQ(ShowSourceDialog(0), 0);
    EXPECT_EQ(ShowStreamDialog(0), 0);
    EXPECT_EQ(DumpGraphInfo(), 0);
    ResetGraph();
    DumpSeekingCaps();
    EXPECT_EQ(GetImage(0, 0), nullptr);
  };
  expectRefused();
  ASSERT_EQ(InitTOBRIX(nullptr, nullptr), 1);
  ASSERT_EQ(HostAddVirtualCamera("Cam", VIRTUAL_CAMERA_RGB24, nullptr, 0), 1);
  ASSERT_EQ(InitVideo(0, 0), 1);
  ASSERT_EQ(PlayVideo(), 1);
  ASSERT_NE(GetImage(0, 1), nullptr);
  // Closing while the stream plays takes its buffer too.
  CloseTOBRIX();
  EXPECT_EQ(g_streams[0].pFrameBuffer.load(), nullptr);
  expectRefused();
  HostRemoveVirtualCameras();
}

TEST_F(StreamControlTest, ResetGraphDropsTheChainsButKeepsTheRecords) {
  AddCamera("Cam", VIRTUAL_CAMERA_RGB24);
  ASSERT_EQ(InitVideo(0, 0), 1);
  ASSERT_EQ(PlayVideo(), 1);
  ASSERT_NE(GetImage(0, 1), nullptr);
  ResetGraph();
  // The stream stopped with its chain and can be set up again at once.
  EXPECT_EQ(g_streams[0].stopped, 1);
  EXPECT_EQ(g_streams[0].pFrameBuffer.load(), nullptr);
  DbgCapture log;
  ASSERT_EQ(InitVideo(0, 0), 1) << log.Text();
  ResetGraph();
  EXPECT_EQ(g_streams[0].inUse, 1);
  VIDEOINFOHEADER format = {};
  EXPECT_EQ(GetStreamFormat(0, &format), 0);
  ASSERT_EQ(PlayVideo(), 1);
  EXPECT_NE(g_streams[0].pFrameBuffer.load(), nullptr);
  EXPECT_EQ(GetImage(0, 0), nullptr);  // no chain feeds it
}

// The waiting stop returns once the work that StopVideo's flag reports is
// done: every buffer gone, every stream stopped. With nothing playing it
// returns at once, and says nothing.
TEST_F(StreamControlTest, StopVideoAndWaitReturnsOnceEveryStreamIsStopped) {
  {
    DbgCapture log;
    EXPECT_EQ(StopVideoAndWait(0), 1);
    EXPECT_EQ(log.Text(), "");
  }
  TempDir dir;
  const std::string path = dir.File("clip.mp4");
  WriteMediaFile(path, {.container = "mp4", .codec = "mpeg4", .frames = 50});
  AddCamera("Cam", VIRTUAL_CAMERA_RGB24);
  ASSERT_EQ(InitVideo(0, 0), 1);
  ASSERT_EQ(InitVideo(1, AsPath(Utf16(path)), 0), 1);
  ASSERT_EQ(PlayVideo(), 1);
  ASSERT_NE(GetImage(0, 1), nullptr);
  ASSERT_NE(GetImage(1, 1), nullptr);  // the file's producer now waits for the host
  DbgCapture log;
  EXPECT_EQ(StopVideoAndWait(-1), 1);
  EXPECT_EQ(log.Text().find(" need stop on stream 0\n"), 0u) << log.Text();
  for (int i : {0, 1}) {
    EXPECT_EQ(g_streams[i].pFrameBuffer.load(), nullptr);
    EXPECT_EQ(g_streams[i].stopped, 1);
  }
}

TEST_F(StreamControlTest, StopVideoAndWaitSaysWhenTheGraphDoesNotStop) {
  AddCamera("Cam", VIRTUAL_CAMERA_RGB24);
  ASSERT_EQ(InitVideo(0, 0), 1);
  auto* refusing = new StopRefusingFilter();
  ASSERT_TRUE(SUCCEEDED(g_pGraph->pGraph->AddFilter(refusing, u"Refuses to stop")));
  ASSERT_EQ(PlayVideo(), 1);
  ASSERT_NE(GetImage(0, 1), nullptr);
  EXPECT_EQ(StopVideoAndWait(-1), 0);
  EXPECT_EQ(g_streams[0].stopped, 0) << "the stream still counts as playing";
  ASSERT_NE(g_streams[0].pFrameBuffer.load(), nullptr);
  EXPECT_FALSE(g_streams[0].pFrameBuffer.load()->closed.load());
  refusing->refuse = false;
  EXPECT_EQ(StopVideoAndWait(-1), 1);
  EXPECT_EQ(g_streams[0].stopped, 1);
  refusing->Release();
}

// WaitForImage tells the host that a frame is there to take, and that none
// will come any more: at a file's end, after the stop, on a stream without
// a buffer or index.
TEST_F(StreamControlTest, WaitForImageTellsAFrameToTakeAndAStreamThatGivesNoMore) {
  EXPECT_EQ(WaitForImage(-1, 0), -1);
  EXPECT_EQ(WaitForImage(32, 0), -1);
  TempDir dir;
  const std::string path = dir.File("short.mp4");
  constexpr int kFrames = 5;
  WriteMediaFile(path, {.container = "mp4", .codec = "mpeg4", .frames = kFrames});
  AddCamera("Cam", VIRTUAL_CAMERA_RGB24);
  ASSERT_EQ(InitVideo(0, 0), 1);
  ASSERT_EQ(InitVideo(1, AsPath(Utf16(path)), 0), 1);
  EXPECT_EQ(WaitForImage(0, 0), -1) << "set up, not played: no buffer";
  ASSERT_EQ(PlayVideo(), 1);
  ASSERT_EQ(WaitForImage(0, 10000), 1);
  EXPECT_NE(GetImage(0, 0), nullptr);
  for (int i = 0; i < kFrames; ++i) {
    ASSERT_EQ(WaitForImage(1, 10000), 1) << "frame " << i;
    const FrameData* frame = GetImage(1, 0);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->frameNumber, i);
  }
  EXPECT_EQ(WaitForImage(1, 10000), -1) << "the end of the file";
  ASSERT_TRUE(StopAndWait());
  EXPECT_EQ(WaitForImage(0, 10000), -1);
}
