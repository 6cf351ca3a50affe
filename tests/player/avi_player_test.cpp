#include <avifile/avi_fixtures.h>
#include <core/stream_control.h>
#include <support/dbg_capture.h>

#include <platform/win32.h>
#include <tobrix.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int kWidth = 32;
constexpr int kHeight = 24;

// Polls until the condition holds; false after `limit`.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Records what the player calls, from whichever thread it calls. A frame
// can be made to hold OnFrame until the test releases it.
class RecordingHandler : public VideoHandler {
 public:
  void OnStart(VIDEOINFOHEADER* format) override {
    std::lock_guard lock(mutex_);
    starts_.push_back(*format);
    startedBeforeFrames_ = pictures_.empty();
  }
  // A held frame is read only once released, so that what the host did
  // meanwhile shows in what the frame still holds.
  void OnFrame(FrameData* frame) override {
    std::unique_lock lock(mutex_);
    frameThread_ = GetCurrentThreadId();
    if (++calls_ == holdAt_) {
      held_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return !held_; });
    }
    const auto bytes = static_cast<size_t>(frame->pFormat->bmiHeader.biSizeImage);
    pictures_.emplace_back(frame->pImage, frame->pImage + bytes);
    changed_.notify_all();
  }
  void OnStop() override { ++unexpectedCalls_; }
  void OnExit() override { ++unexpectedCalls_; }

  // The count-th OnFrame (from 1) waits in Release.
  void HoldAt(size_t count) {
    std::lock_guard lock(mutex_);
    holdAt_ = count;
  }
  bool WaitUntilHeld() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [this] { return held_; });
  }
  void Release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }

  // False when fewer came within the limit.
  bool WaitForFrames(size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return pictures_.size() >= count; });
  }
  size_t Frames() const {
    std::lock_guard lock(mutex_);
    return pictures_.size();
  }
  std::vector<avitest::Bytes> Pictures() const {
    std::lock_guard lock(mutex_);
    return pictures_;
  }
  std::vector<VIDEOINFOHEADER> Starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
  }
  bool StartedBeforeFrames() const {
    std::lock_guard lock(mutex_);
    return startedBeforeFrames_;
  }
  DWORD FrameThread() const {
    std::lock_guard lock(mutex_);
    return frameThread_;
  }
  int UnexpectedCalls() const { return unexpectedCalls_.load(); }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<VIDEOINFOHEADER> starts_;
  std::vector<avitest::Bytes> pictures_;
  bool startedBeforeFrames_ = false;
  DWORD frameThread_ = 0;
  size_t calls_ = 0;
  size_t holdAt_ = 0;
  bool held_ = false;
  std::atomic<int> unexpectedCalls_{0};
};

class AviPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(InitTOBRIX(nullptr, nullptr), 1); }
  void TearDown() override { CloseTOBRIX(); }

  // An uncompressed file of TestPicture frames; the pictures it holds.
  std::vector<avitest::Bytes> WriteClip(const std::string& name, int frames) {
    path_ = dir_.Path(name);
    return avitest::WriteRgbAvi(path_, kWidth, kHeight, frames);
  }
  // A compressed file whose samples are bytes no decoder makes a picture of.
  void WriteUndecodableClip(const std::string& name, DWORD compression) {
    path_ = dir_.Path(name);
    const std::vector<avitest::Sample> samples(5, avitest::Sample{avitest::Bytes(300, 0x5a)});
    avitest::WriteAvi(path_, avitest::VideoInfo(kWidth, kHeight, 25, compression),
                      avitest::FormatBlock(avitest::DibHeader(kWidth, kHeight, 24, compression)), samples);
  }
  char* Path() { return path_.data(); }

  // The grab thread has come to a wait of its own (the hold at the end of
  // the file, or the pause while its stream is stopped): what it does by
  // itself before it waits is done.
  static bool AwaitGrabThreadWaiting() { return AwaitStreamWaiters(1, 10s); }

  // Stops the player and waits for its stop to complete, as a host must
  // before the player goes.
  static bool StopAndWait(AviPlayer& player) {
    player.Stop();
    return player.WaitUntilFinished(10000) != 0;
  }

  avitest::TempDir dir_;
  std::string path_;
  DbgCapture log_;
};

TEST_F(AviPlayerTest, PlaysEveryFrameInOrderThenHoldsUntilStopped) {
  const auto clip = WriteClip("clip.avi", 100);
  RecordingHandler handler;
  AviPlayer player(&handler);
  ASSERT_EQ(player.Play(Path()), 1);

  const auto starts = handler.Starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_TRUE(handler.StartedBeforeFrames());
  EXPECT_EQ(starts[0].bmiHeader.biWidth, kWidth);
  EXPECT_EQ(starts[0].bmiHeader.biHeight, kHeight);
  EXPECT_EQ(starts[0].bmiHeader.biBitCount, 24);

  // At the end of the file the thread waits for Stop and takes nothing more.
  ASSERT_TRUE(AwaitGrabThreadWaiting());
  EXPECT_EQ(handler.Frames(), 100u);
  EXPECT_EQ(player.IsFinished(), 0);
  EXPECT_EQ(player.totalFrames, 100);
  EXPECT_EQ(std::atomic_ref<int64_t>(player.currentFrame).load(), 100);
  EXPECT_EQ(handler.Pictures(), clip);

  ASSERT_TRUE(StopAndWait(player));
  EXPECT_EQ(handler.Frames(), 100u);
  EXPECT_EQ(handler.UnexpectedCalls(), 0);
  EXPECT_EQ(player.GetID(), 0);

  // The thread's last line may follow the completion of its stop.
  ASSERT_TRUE(WaitFor([&] { return log_.Text().find("Exitting grab thread (") != std::string::npos; }));
  const std::string log = log_.Text();
  const std::string grabThread = std::to_string(handler.FrameThread());
  size_t at = 0;
  for (const std::string& line : {"Initializing video from file (" + path_ + ") on stream 0\n",
                                  std::string("Playing video...\n"), std::string("Creating GrabThread...\n"),
                                  std::string("Grab thread...\n"),
                                  "Calling StopVideo() from Grab() (thread: " + grabThread + ")\n",
                                  "Exitting grab thread (" + grabThread + ")\n"}) {
    at = log.find(line, at);
    ASSERT_NE(at, std::string::npos) << "missing, or out of order: " << line << "\nin:\n" << log;
  }
  EXPECT_EQ(log.find("warning - null pfd"), std::string::npos) << log;
  EXPECT_NE(handler.FrameThread(), GetCurrentThreadId());
}

// Compressed files are decoded frame by frame in order, as FFmpeg decodes
// them, up to their last frame.
TEST_F(AviPlayerTest, PlaysCompressedFilesToTheEnd) {
  for (const char* encoder : {"mjpeg", "mpeg4"}) {
    SCOPED_TRACE(encoder);
    path_ = dir_.Path(std::string(encoder) + ".avi");
    avitest::WriteWithFfmpeg(path_, encoder, kWidth * 2, kHeight * 2, 30);
    const auto expected = avitest::DecodeWithFfmpeg(path_);
    ASSERT_EQ(expected.size(), 30u);
    RecordingHandler handler;
    AviPlayer player(&handler);
    ASSERT_EQ(player.Play(Path()), 1);
    ASSERT_TRUE(AwaitGrabThreadWaiting());
    ASSERT_TRUE(StopAndWait(player));
    const auto pictures = handler.Pictures();
    ASSERT_EQ(pictures.size(), 30u);
    for (size_t i = 0; i < pictures.size(); ++i)
      EXPECT_GT(Psnr(pictures[i], expected[i]), avitest::kDecodersAgree) << "frame " << i;
  }
}

// Stop while a frame is in progress: that frame completes, no other follows,
// and the player reports finished only once its stop has run.
TEST_F(AviPlayerTest, StopDuringAFrameEndsAfterItAndFinishesOnlyOnceStopped) {
  WriteClip("clip.avi", 50);
  RecordingHandler handler;
  handler.HoldAt(6);
  AviPlayer player(&handler);
  ASSERT_EQ(player.Play(Path()), 1);
  ASSERT_TRUE(handler.WaitUntilHeld());

  player.Stop();
  // A stop that Stop itself began would have ended here.
  WaitForStopThreads();
  EXPECT_EQ(player.IsFinished(), 0) << "finished while the grab thread was still in a frame";
  EXPECT_EQ(player.WaitUntilFinished(20), 0) << "the wait for the stop ended before it";
  EXPECT_EQ(log_.Text().find("Calling StopVideo()"), std::string::npos);
  EXPECT_EQ(player.Play(Path()), 0) << "played again before the stop was complete";
  handler.Release();

  // The grab thread takes its frames before it requests the stop, whose end
  // ends the wait.
  ASSERT_EQ(player.WaitUntilFinished(10000), 1);
  EXPECT_EQ(handler.Frames(), 6u);
  // The stop is complete: the stream's file is closed.
  EXPECT_EQ(GetImage(0, 1), nullptr);
}

TEST_F(AviPlayerTest, NullHandlerPlaysToTheEndAndWaitsForStop) {
  WriteClip("clip.avi", 20);
  AviPlayer player(nullptr);
  EXPECT_EQ(player.WaitUntilFinished(-1), 0) << "a player with no run has no stop to wait for";
  ASSERT_EQ(player.Play(Path()), 1);
  ASSERT_TRUE(AwaitGrabThreadWaiting());
  EXPECT_EQ(GetFrame(0), 20);
  EXPECT_EQ(std::atomic_ref<int64_t>(player.currentFrame).load(), 20);
  EXPECT_EQ(player.IsFinished(), 0);
  ASSERT_TRUE(StopAndWait(player));
}

// Files that InitVideo2 cannot open: nothing plays, and the failure line is
// the last thing logged, without a line end.
TEST_F(AviPlayerTest, FileThatDoesNotOpenFailsWithoutAThread) {
  avitest::WriteFile(dir_.Path("text.avi"), avitest::Bytes(64, 'x'));
  avitest::WriteFile(dir_.Path("empty.avi"), {});
  for (const std::string name : {"missing-é.avi", "text.avi", "empty.avi"}) {
    SCOPED_TRACE(name);
    log_.Clear();
    std::string path = dir_.Path(name);
    RecordingHandler handler;
    AviPlayer player(&handler);
    EXPECT_EQ(player.Play(path.data()), 0);
    const std::string log = log_.Text();
    EXPECT_NE(log.find("Initializing video from file (" + path + ") on stream 0\n"), std::string::npos) << log;
    const std::string failure = "Failed to load video file (" + path + ")";
    ASSERT_GE(log.size(), failure.size());
    // Play logs before it makes the grab thread: none was made.
    EXPECT_EQ(log.substr(log.size() - failure.size()), failure) << log;
    EXPECT_EQ(player.IsFinished(), 0);
    EXPECT_TRUE(handler.Starts().empty());
    EXPECT_EQ(handler.Frames(), 0u);
  }
}

TEST(AviPlayerWithoutLibrary, PlayBeforeInitFails) {
  avitest::TempDir dir;
  std::string path = dir.Path("clip.avi");
  avitest::WriteRgbAvi(path, kWidth, kHeight, 3);
  RecordingHandler handler;
  AviPlayer player(&handler);
  EXPECT_EQ(player.Play(path.data()), 0);
  EXPECT_TRUE(handler.Starts().empty());
  EXPECT_FALSE(player.running);
}

// A file that opens but has no decompressor for its frames cannot be played.
TEST_F(AviPlayerTest, FileWithoutADecompressorFailsToStart) {
  WriteUndecodableClip("unknown.avi", mmioFOURCC('Q', 'Q', 'Q', 'Q'));
  RecordingHandler handler;
  AviPlayer player(&handler);
  EXPECT_EQ(player.Play(Path()), 0);
  const std::string log = log_.Text();
  const size_t playing = log.find("Playing video...\n");
  ASSERT_NE(playing, std::string::npos) << log;
  EXPECT_NE(log.find("Failed to start playing video\n", playing), std::string::npos) << log;
  EXPECT_EQ(log.find("Creating GrabThread"), std::string::npos) << log;
  EXPECT_TRUE(handler.Starts().empty());
}

// Frames that do not decode are skipped, each with one line, up to the end
// of the file, where the thread holds as after a last frame.
TEST_F(AviPlayerTest, FileOfUndecodableFramesIsSkippedToItsEnd) {
  WriteUndecodableClip("garbage.avi", mmioFOURCC('M', 'J', 'P', 'G'));
  RecordingHandler handler;
  AviPlayer player(&handler);
  ASSERT_EQ(player.Play(Path()), 1);
  ASSERT_TRUE(AwaitGrabThreadWaiting());
  EXPECT_EQ(GetFrame(0), 5);
  std::string skipped;
  for (int position = 0; position < 5; ++position)
    skipped += "Frame " + std::to_string(position) + " of stream 0 cannot be read; skipped\n";
  const std::string log = log_.TextWithoutFfmpeg();
  EXPECT_NE(log.find(skipped), std::string::npos) << log;
  EXPECT_EQ(log.find("skipped", log.find(skipped) + skipped.size()), std::string::npos) << log;
  EXPECT_EQ(log.find("warning - null pfd"), std::string::npos) << log;
  EXPECT_EQ(player.IsFinished(), 0);
  ASSERT_TRUE(StopAndWait(player));
  EXPECT_EQ(handler.Frames(), 0u);
}

// One frame of an MJPEG file spoilt: every other frame reaches the handler,
// as FFmpeg decodes the file, and the player holds at the end.
TEST_F(AviPlayerTest, FrameThatDoesNotDecodeIsSkippedAndPlayingGoesOn) {
  path_ = dir_.Path("spoilt.avi");
  avitest::WriteWithFfmpeg(path_, "mjpeg", kWidth * 2, kHeight * 2, 20);
  avitest::SpoilVideoChunk(path_, 5);
  const auto expected = avitest::DecodeWithFfmpeg(path_);
  ASSERT_EQ(expected.size(), 19u) << "FFmpeg decodes the spoilt frame";
  RecordingHandler handler;
  AviPlayer player(&handler);
  ASSERT_EQ(player.Play(Path()), 1);
  ASSERT_TRUE(AwaitGrabThreadWaiting());
  EXPECT_EQ(std::atomic_ref<int64_t>(player.currentFrame).load(), 20);
  ASSERT_TRUE(StopAndWait(player));
  const auto pictures = handler.Pictures();
  ASSERT_EQ(pictures.size(), 19u);
  for (size_t i = 0; i < pictures.size(); ++i)
    EXPECT_GT(Psnr(pictures[i], expected[i]), avitest::kDecodersAgree) << "frame " << i;
  const std::string log = log_.Text();
  const std::string skipped = "Frame 5 of stream 0 cannot be read; skipped\n";
  EXPECT_NE(log.find(skipped), std::string::npos) << log;
  EXPECT_EQ(log.find("skipped"), log.rfind("skipped")) << log;
  EXPECT_EQ(log.find("warning - null pfd"), std::string::npos) << log;
}

// The host plays again, stops or closes the library while OnFrame is about
// to read its frame: the frame's picture and format stay readable until
// OnFrame returns.
TEST_F(AviPlayerTest, HostCallsDuringOnFrameLeaveItsFrameReadable) {
  const auto clip = WriteClip("clip.avi", 10);
  const struct {
    const char* name;
    std::function<void()> call;
    size_t frames;  // that the handler gets in all
  } cases[] = {
      {"PlayVideo", [] { EXPECT_EQ(PlayVideo(), 1); }, 10},
      {"StopVideo",
       [] {
         int done = 0;
         StopVideo(&done);
         WaitForStopDone(&done);
         EXPECT_EQ(std::atomic_ref<int>(done).load(), 1);
       },
       3},
      {"CloseTOBRIX", [] { CloseTOBRIX(); }, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(InitTOBRIX(nullptr, nullptr), 1);
    RecordingHandler handler;
    handler.HoldAt(3);
    AviPlayer player(&handler);
    ASSERT_EQ(player.Play(Path()), 1);
    ASSERT_TRUE(handler.WaitUntilHeld());
    c.call();
    handler.Release();
    ASSERT_TRUE(AwaitGrabThreadWaiting());
    ASSERT_TRUE(StopAndWait(player));
    const auto pictures = handler.Pictures();
    ASSERT_EQ(pictures.size(), c.frames);
    EXPECT_EQ(pictures, std::vector(clip.begin(), clip.begin() + static_cast<std::ptrdiff_t>(c.frames)));
    CloseTOBRIX();
  }
}

// A stream stopped under the player holds it until the host plays again.
// A PlayVideo alone cannot bring back the file that the stop closed (the
// stream gets a frame buffer that no frame reaches): the player holds on
// and its stop still ends it. With the file opened again first, the play
// wakes the hold and the player plays the file anew.
TEST_F(AviPlayerTest, AStreamStoppedUnderThePlayerHoldsItUntilItsFilePlaysAgain) {
  const auto clip = WriteClip("clip.avi", 10);
  const struct {
    const char* name;
    bool openedAgain;
    size_t frames;  // that the handler gets in all
  } cases[] = {{"PlayVideo", false, 3}, {"InitVideo2, PlayVideo", true, 13}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingHandler handler;
    handler.HoldAt(3);
    AviPlayer player(&handler);
    ASSERT_EQ(player.Play(Path()), 1);
    ASSERT_TRUE(handler.WaitUntilHeld());
    int done = 0;
    StopVideo(&done);
    ASSERT_TRUE(WaitForStopDone(&done, 10s));
    handler.Release();
    ASSERT_TRUE(AwaitGrabThreadWaiting());
    if (c.openedAgain) {
      ASSERT_EQ(InitVideo2(0, Path(), 0), 1);
    }
    ASSERT_EQ(PlayVideo(), 1);
    ASSERT_TRUE(handler.WaitForFrames(c.frames));
    // Time for a player that looks at the stream again to take its next
    // frame: one that waits for it in the frame buffer never stops.
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(AwaitGrabThreadWaiting());
    ASSERT_TRUE(StopAndWait(player));
    auto expected = std::vector(clip.begin(), clip.begin() + 3);
    if (c.openedAgain) expected.insert(expected.end(), clip.begin(), clip.end());
    EXPECT_EQ(handler.Pictures(), expected);
  }
}

TEST_F(AviPlayerTest, PlayWhilePlayingIsRefusedAndANullPathFails) {
  WriteClip("clip.avi", 10);
  RecordingHandler handler;
  AviPlayer player(&handler);
  EXPECT_EQ(player.Play(nullptr), 0);
  ASSERT_EQ(player.Play(Path()), 1);
  ASSERT_TRUE(AwaitGrabThreadWaiting());
  EXPECT_EQ(player.Play(Path()), 0);
  ASSERT_TRUE(StopAndWait(player));
  const std::string log = log_.Text();
  EXPECT_EQ(log.find("Grab thread...\n"), log.rfind("Grab thread...\n")) << "a second grab thread ran";
  EXPECT_EQ(handler.Starts().size(), 1u);
  EXPECT_EQ(handler.Frames(), 10u);
}

// A second run starts unfinished, and plays the file again from its start.
TEST_F(AviPlayerTest, SecondRunIsNotReportedFinishedBeforeItsStop) {
  const auto clip = WriteClip("clip.avi", 5);
  RecordingHandler handler;
  AviPlayer player(&handler);
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(player.Play(Path()), 1);
    EXPECT_EQ(player.IsFinished(), 0);
    ASSERT_TRUE(AwaitGrabThreadWaiting());
    ASSERT_TRUE(StopAndWait(player));
  }
  auto twice = clip;
  twice.insert(twice.end(), clip.begin(), clip.end());
  EXPECT_EQ(handler.Pictures(), twice);
}

// Moving the stream back from the end lets frames flow again.
TEST_F(AviPlayerTest, RepositioningBackFromTheEndPlaysOnFromThere) {
  const auto clip = WriteClip("clip.avi", 10);
  RecordingHandler handler;
  AviPlayer player(&handler);
  ASSERT_EQ(player.Play(Path()), 1);
  ASSERT_TRUE(AwaitGrabThreadWaiting());
  __int64 position = 7;
  ASSERT_EQ(AviSetPosition(&position, nullptr), 1);
  // Counted in its old wait until it wakes: the new frames come first.
  ASSERT_TRUE(handler.WaitForFrames(13));
  ASSERT_TRUE(AwaitGrabThreadWaiting());
  ASSERT_TRUE(StopAndWait(player));
  const auto pictures = handler.Pictures();
  ASSERT_EQ(pictures.size(), 13u);
  EXPECT_EQ(std::vector(pictures.begin() + 10, pictures.end()), std::vector(clip.begin() + 7, clip.end()));
}

// A player that goes before its run has finished stops the run and waits
// for the stop, so neither the grab thread nor the stop thread outlives it.
TEST_F(AviPlayerTest, DestroyingAPlayingPlayerStopsAndWaitsForItsRun) {
  WriteClip("clip.avi", 10);
  RecordingHandler handler;
  auto player = std::make_unique<AviPlayer>(&handler);
  ASSERT_EQ(player->Play(Path()), 1);
  ASSERT_TRUE(AwaitGrabThreadWaiting());
  AviPlayer copy(*player);
  player.reset();
  EXPECT_NE(log_.Text().find("Calling StopVideo() from Grab()"), std::string::npos);
  EXPECT_EQ(GetImage(0, 1), nullptr) << "the stream is still set up";
  EXPECT_EQ(copy.IsFinished(), 0) << "a copy's flags are its own";
  WaitForStopThreads();
  EXPECT_EQ(handler.Frames(), 10u);
}

// A copy shares the handler and the flags, but the grab thread watches the
// player Play was called on.
TEST_F(AviPlayerTest, CopyOfAPlayingPlayerSharesItsHandlerButNotItsThread) {
  WriteClip("clip.avi", 10);
  RecordingHandler handler;
  AviPlayer player(&handler);
  ASSERT_EQ(player.Play(Path()), 1);
  ASSERT_TRUE(AwaitGrabThreadWaiting());
  AviPlayer copy(player);
  AviPlayer assigned(nullptr);
  assigned = player;
  for (AviPlayer* other : {&copy, &assigned}) {
    EXPECT_EQ(other->handler, &handler);
    EXPECT_TRUE(other->running);
    EXPECT_EQ(other->totalFrames, 10);
    EXPECT_EQ(other->currentFrame, 10);
    other->Stop();
  }
  // The grab thread answers a reposition after the copies' stops: were it
  // watching a stopped flag, it would stop instead of playing on.
  __int64 position = 7;
  ASSERT_EQ(AviSetPosition(&position, nullptr), 1);
  // Counted in its old wait until it wakes: the new frames come first.
  ASSERT_TRUE(handler.WaitForFrames(13));
  ASSERT_TRUE(AwaitGrabThreadWaiting());
  EXPECT_EQ(player.IsFinished(), 0);
  EXPECT_EQ(log_.Text().find("Calling StopVideo()"), std::string::npos);
  ASSERT_TRUE(StopAndWait(player));
}

// The slot of a virtual operation in its class's table: the Itanium C++ ABI
// stores a virtual member pointer as one plus the slot's byte offset.
template <class Member>
ptrdiff_t Slot(Member member) {
  ptrdiff_t words[2];
  static_assert(sizeof(member) == sizeof(words));
  std::memcpy(words, &member, sizeof(words));
  return (words[0] - 1) / static_cast<ptrdiff_t>(sizeof(void*));
}

// The handler's table: the destructor first (this ABI gives it a complete
// and a deleting entry), then OnFrame, OnStart, OnStop, OnExit. A player is
// its table pointer and then the five members in order.
TEST(AviPlayerLayout, SlotsAndMembersAreInTheirOrder) {
  EXPECT_EQ(Slot(&VideoHandler::OnFrame), 2);
  EXPECT_EQ(Slot(&VideoHandler::OnStart), 3);
  EXPECT_EQ(Slot(&VideoHandler::OnStop), 4);
  EXPECT_EQ(Slot(&VideoHandler::OnExit), 5);
  EXPECT_EQ(sizeof(VideoHandler), sizeof(void*));

  AviPlayer player(nullptr);
  const auto offset = [&](const void* member) {
    return static_cast<const char*>(member) - reinterpret_cast<const char*>(&player);
  };
  EXPECT_EQ(offset(&player.handler), 8);
  EXPECT_EQ(offset(&player.running), 16);
  EXPECT_EQ(offset(&player.finished), 20);
  EXPECT_EQ(offset(&player.totalFrames), 24);
  EXPECT_EQ(offset(&player.currentFrame), 32);
  EXPECT_EQ(sizeof(AviPlayer), 40u);
  EXPECT_FALSE(player.running);
  EXPECT_EQ(player.IsFinished(), 0);
}

}  // namespace
