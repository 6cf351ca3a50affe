// What a host learns when a stream stops delivering: a device that went
// away, a file that ended, a stream that failed; and that a waiting
// GetImage on such a stream comes back at once.
#include "stream_host.h"

#include <core/library_state.h>
#include <core/stream_frame_buffer.h>
#include <graph/video_graph.h>
#include <graphutil/pin_utils.h>
#include <media_fixtures.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

using StreamStateTest = StreamsTest;
using Clock = std::chrono::steady_clock;

struct State {
  int state = -1;
  HRESULT result = -1;
};

State StateOf(int iSource) {
  State s;
  EXPECT_EQ(GetStreamState(iSource, &s.state, &s.result), 1);
  return s;
}

// GetImage(iSource, 1) on another thread: what it returned (null or not),
// or nothing when it was still waiting after `seconds`; a stop then ends
// the wait so that the test does not hang.
std::optional<bool> WaitedFrame(std::future<FrameData*>& waiting, double seconds) {
  if (waiting.wait_for(std::chrono::duration<double>(seconds)) == std::future_status::ready)
    return waiting.get() != nullptr;
  StopAndWait();
  waiting.wait();
  return std::nullopt;
}

}  // namespace

TEST_F(StreamStateTest, ArgumentsAndStreamsNotPlaying) {
  int state = -1;
  HRESULT result = -1;
  EXPECT_EQ(GetStreamState(-1, &state, &result), 0);
  EXPECT_EQ(GetStreamState(32, &state, &result), 0);
  EXPECT_EQ(GetStreamState(0, nullptr, &result), 0);
  EXPECT_EQ(GetStreamState(0, &state, nullptr), 0);
  const State idle = StateOf(5);
  EXPECT_EQ(idle.state, STREAM_STATE_STOPPED);
  EXPECT_EQ(idle.result, S_OK);
}

// The host waits for a frame of a camera that is unplugged meanwhile: the
// wait ends, the stream says its device is lost, and so does every later
// read; a second camera plays on.
TEST_F(StreamStateTest, ALostDeviceEndsAWaitingReadAndIsTold) {
  const int lost = AddCamera("Vanishing", VIRTUAL_CAMERA_YUY2);
  const int kept = AddCamera("Staying", VIRTUAL_CAMERA_RGB24);
  ASSERT_EQ(InitVideo(lost, 0), 1);
  ASSERT_EQ(InitVideo(kept, 0), 1);
  EXPECT_EQ(StateOf(lost).state, STREAM_STATE_STOPPED);
  ASSERT_EQ(PlayVideo(), 1);
  ASSERT_NE(GetImage(lost, 1), nullptr);
  EXPECT_EQ(StateOf(lost).state, STREAM_STATE_PLAYING);

  // Every frame delivered is taken, so the waiting read has nothing left to
  // hand out before the loss.
  while (GetImage(lost, 0)) {
  }
  std::future<FrameData*> waiting = std::async(std::launch::async, [&] {
    FrameData* frame = nullptr;
    while ((frame = GetImage(lost, 1)) != nullptr) {
    }
    return frame;
  });
  FrameBufferUse(g_streams[lost])->AwaitWaiters(1);  // the read waits for a frame
  ASSERT_EQ(HostUnplugVirtualCamera("Vanishing"), 1);
  EXPECT_EQ(HostUnplugVirtualCamera("Vanishing"), 0) << "gone already";
  EXPECT_EQ(WaitedFrame(waiting, 5), std::optional<bool>(false)) << "the waiting read did not end";

  const State s = StateOf(lost);
  EXPECT_EQ(s.state, STREAM_STATE_DEVICE_LOST);
  EXPECT_EQ(s.result, HRESULT_DEVICE_NOT_CONNECTED);
  const auto start = Clock::now();
  EXPECT_EQ(GetImage(lost, 1), nullptr);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1)) << "a read of a lost device does not wait";
  EXPECT_EQ(StateOf(kept).state, STREAM_STATE_PLAYING);
  EXPECT_NE(GetImage(kept, 1), nullptr);

  ASSERT_TRUE(StopAndWait());
  EXPECT_EQ(StateOf(lost).state, STREAM_STATE_STOPPED);
}

// A media file's end is its stream's end, until a reposition plays it anew.
TEST_F(StreamStateTest, AFileThatEndedSaysSoUntilItIsMovedBack) {
  TempDir dir;
  const std::string path = dir.File("short.mkv");
  WriteMediaFile(path, {.container = "matroska", .codec = "mjpeg", .frames = 5});
  ASSERT_EQ(InitVideo(0, AsPath(Utf16(path)), 0), 1);
  ASSERT_EQ(PlayVideo(), 1);
  int frames = 0;
  while (GetImage(0, 1)) ++frames;
  EXPECT_EQ(frames, 5);
  State s = StateOf(0);
  EXPECT_EQ(s.state, STREAM_STATE_ENDED);
  EXPECT_EQ(s.result, S_OK);

  __int64 start = 0;
  ASSERT_EQ(AviSetPosition(&start, &TIME_FORMAT_FRAME), 1);
  EXPECT_EQ(StateOf(0).state, STREAM_STATE_PLAYING);
  EXPECT_NE(GetImage(0, 1), nullptr);
}

// A stream that stops on an error says which error, whichever filter of its
// chain reported it; the other stream of the graph is not concerned.
TEST_F(StreamStateTest, AFailureIsToldToTheStreamOfTheFilterThatFailed) {
  TempDir dir;
  const std::string path = dir.File("clip.avi");
  WriteMediaFile(path, {.container = "avi", .codec = "mjpeg", .frames = 200});
  const int camera = AddCamera("Camera", VIRTUAL_CAMERA_RGB24);
  ASSERT_EQ(InitVideo(camera, 0), 1);
  ASSERT_EQ(InitVideo(3, AsPath(Utf16(path)), 0), 1);
  ASSERT_EQ(PlayVideo(), 1);
  ASSERT_NE(GetImage(3, 1), nullptr);

  // The file source hands a byte stream to the splitter, whose stream it is.
  IBaseFilter* splitter = nullptr;
  ASSERT_EQ(GetNextFilter(g_pGraph->chains[3].pSrcFilter.get(), &splitter), 1);
  ComPtr<IBaseFilter> held(splitter);
  ComPtr<IMediaEventSink> sink = g_pGraph->pGraph.As<IMediaEventSink>();
  ASSERT_TRUE(sink);
  constexpr HRESULT kReadFailure = static_cast<HRESULT>(0x80070017);
  ASSERT_EQ(sink->Notify(EC_ERRORABORT, kReadFailure, reinterpret_cast<LONG_PTR>(static_cast<IUnknown*>(splitter))),
            S_OK);
  const State s = StateOf(3);
  EXPECT_EQ(s.state, STREAM_STATE_FAILED);
  EXPECT_EQ(s.result, kReadFailure);
  EXPECT_EQ(StateOf(camera).state, STREAM_STATE_PLAYING);
  while (GetImage(3, 0)) {
  }
  const auto start = Clock::now();
  EXPECT_EQ(GetImage(3, 1), nullptr);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1)) << "a read of a failed stream does not wait";

  // A new run is a new start.
  ASSERT_TRUE(StopAndWait());
  ASSERT_EQ(PlayVideo(), 1);
  EXPECT_EQ(StateOf(3).state, STREAM_STATE_PLAYING);
}

// An AVI-file stream ends where its reader does.
TEST_F(StreamStateTest, AnAviFileStreamEndsAtItsLength) {
  TempDir dir;
  const std::string path = dir.File("three.avi");
  WriteMediaFile(path, {.container = "avi", .codec = "mjpeg", .frames = 3});
  ASSERT_EQ(InitVideo2(0, path.c_str(), 0), 1);
  ASSERT_EQ(PlayVideo(), 1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(StateOf(0).state, STREAM_STATE_PLAYING);
    ASSERT_NE(GetImage(0, 0), nullptr);
  }
  EXPECT_EQ(StateOf(0).state, STREAM_STATE_ENDED);
}
