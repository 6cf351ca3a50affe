#include "core/stream_control.h"

#include "core/avi_file_input.h"
#include "core/frame_delivery.h"
#include "core/library_state.h"
#include "core/stream_frame_buffer.h"
#include "core/stream_state.h"
#include "graph/video_graph.h"

#include <platform/network_url.h>
#include <platform/text_conversion.h>
#include <tobrix/dbg.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

std::mutex g_streamControlLock;

// Stop threads started and not yet ended.
std::mutex g_stopThreadsLock;
std::condition_variable g_stopThreadsEnded;
int g_stopThreads = 0;

// The state a stream is left in by a successful InitVideo.
void MarkSetUp(int iSource, int64_t frameCounter, uint8_t live, uint8_t network) {
  StreamData& stream = g_streams[iSource];
  // The stream is a graph stream from now on, not an AVI-file stream.
  CloseAviInput(iSource);
  stream.frameCounter = frameCounter;
  stream.lastTimeStamp = 0;
  stream.inUse = 1;
  stream.live = live;
  stream.network = network;
  // The new chain's filter may have begun its first segment before it was
  // bound; no frame from an earlier chain comes any more.
  stream.awaitingSegment = false;
  // A loss that the stream's earlier source told is not of this one.
  ForgetStreamEnd(stream, false);
  RetireFrameBuffer(stream);
}

bool AnyStreamPlaying() {
  for (StreamData& stream : g_streams)
    if (Stopped(stream).load() == 0) return true;
  return false;
}

// Stops the graph, then takes every graph stream's buffer and marks every
// stream stopped. A file stream's producer may be held in its buffer until
// the host takes a frame, inside DeliverFrame, and the graph cannot stop
// until it leaves: the buffers of file streams are closed first. A live
// stream's producer never waits in its buffer, and the frames it delivers
// until the graph stops are counted as delivered: a source that goes on
// after the stop (a network stream) goes on with the next one. When the
// graph does not stop, the streams go on playing as they count, with fresh
// buffers: false.
bool StopGraphStreams() {
  for (StreamData& stream : g_streams)
    if (!stream.live) CloseFrameBuffer(stream);
  if (!g_pGraph->Stop()) {
    dbg(" Graph-Stop() failed\n");
    for (StreamData& stream : g_streams)
      if (stream.pFrameBuffer.load()) InstallFrameBuffer(stream, std::make_unique<FrameBuffer>(0, stream.live));
    return false;
  }
  for (StreamData& stream : g_streams) {
    Stopped(stream).store(1);
    RetireFrameBuffer(stream);
  }
  StreamsChanged();
  return true;
}

void StopThreadEnded() {
  std::lock_guard lock(g_stopThreadsLock);
  --g_stopThreads;
  g_stopThreadsEnded.notify_all();
}

DWORD CountedStopThread(LPVOID done) {
  const DWORD result = StopThread(done);
  StopThreadEnded();
  return result;
}

// Starts a counted stop thread; false, with nothing left counted, when it
// cannot start.
bool StartStopThread(LPTHREAD_START_ROUTINE routine, LPVOID parameter) {
  {
    std::lock_guard lock(g_stopThreadsLock);
    ++g_stopThreads;
  }
  HANDLE thread = CreateThread(nullptr, 0, routine, parameter, 0, nullptr);
  if (!thread) {
    StopThreadEnded();
    return false;
  }
  CloseHandle(thread);
  return true;
}

// The first stream that plays, logged as the reason for a stop; -1 for none.
int StreamNeedingStop() {
  for (int i = 0; i < kStreamCount; ++i) {
    if (Stopped(g_streams[i]).load() != 0) continue;
    dbg(" need stop on stream %d\n", i);
    return i;
  }
  return -1;
}

// A stop that its caller waits for. The caller may give up before the stop
// thread ends, so both own it, and the last to let go deletes it.
struct WaitedStop {
  std::mutex lock;
  std::condition_variable ended;
  int done = 0;  // 1 stopped, -1 not
  int owners = 2;
};

void LetGo(WaitedStop* stop, std::unique_lock<std::mutex>& lock) {
  const bool last = --stop->owners == 0;
  lock.unlock();
  if (last) delete stop;
}

DWORD WaitedStopThread(LPVOID parameter) {
  auto* stop = static_cast<WaitedStop*>(parameter);
  int done = 0;
  const DWORD result = StopThread(&done);
  std::unique_lock lock(stop->lock);
  stop->done = done == 1 ? 1 : -1;
  stop->ended.notify_all();
  LetGo(stop, lock);
  StopThreadEnded();
  return result;
}

}  // namespace

void WaitForStopThreads() {
  std::unique_lock lock(g_stopThreadsLock);
  g_stopThreadsEnded.wait(lock, [] { return g_stopThreads == 0; });
}

bool WaitForStopDone(const int* done, std::optional<std::chrono::milliseconds> limit) {
  std::unique_lock lock(g_stopThreadsLock);
  const auto ended = [&] { return std::atomic_ref<const int>(*done).load() != 0; };
  if (!limit) {
    g_stopThreadsEnded.wait(lock, ended);
    return true;
  }
  return g_stopThreadsEnded.wait_for(lock, *limit, ended);
}

namespace {

std::mutex g_streamsChangedLock;
std::condition_variable g_streamsChanged;
// Both under g_streamsChangedLock: calls blocked in WaitForStreams, and the
// AwaitStreamWaiters in progress, which alone need a wakeup when a wait
// begins.
int g_streamWaiters = 0;
int g_streamWaitersAwaited = 0;

}  // namespace

void StreamsChanged() {
  std::lock_guard lock(g_streamsChangedLock);
  g_streamsChanged.notify_all();
}

bool StreamStopped(int iSource) {
  return IsStreamIndex(iSource) && Stopped(g_streams[iSource]).load() != 0;
}

// The count rises under the lock held up to the wait, so whoever sees it
// raised knows the call is blocked in the wait, or has woken.
bool WaitForStreams(const std::function<bool()>& done, std::optional<std::chrono::milliseconds> limit) {
  std::unique_lock lock(g_streamsChangedLock);
  if (done()) return true;
  ++g_streamWaiters;
  if (g_streamWaitersAwaited) g_streamsChanged.notify_all();
  bool met = true;
  if (limit)
    met = g_streamsChanged.wait_for(lock, *limit, done);
  else
    g_streamsChanged.wait(lock, done);
  --g_streamWaiters;
  return met;
}

bool AwaitStreamWaiters(int count, std::chrono::milliseconds limit) {
  std::unique_lock lock(g_streamsChangedLock);
  ++g_streamWaitersAwaited;
  const bool met = g_streamsChanged.wait_for(lock, limit, [&] { return g_streamWaiters >= count; });
  --g_streamWaitersAwaited;
  return met;
}

std::unique_lock<std::mutex> SerialStreamControl() {
  return std::unique_lock(g_streamControlLock);
}

bool RefusedWhilePlaying(const char* call, int iSource) {
  if (Stopped(g_streams[iSource]).load() != 0) return false;
  dbg("%s - stream %d is playing; stop it first\n", call, iSource);
  return true;
}

TOBRIX_API int InitVideo(int iSource, int userValue) {
  if (!IsStreamIndex(iSource) || !g_pGraph) return 0;
  auto serial = SerialStreamControl();
  if (RefusedWhilePlaying("InitVideo", iSource)) return 0;
  if (!g_pGraph->AddDeviceStream(iSource)) return 0;
  if (!g_pGraph->SetBreakoutFunction(iSource, DeliverFrame, userValue)) return 0;
  g_streams[iSource].duration = 0;
  MarkSetUp(iSource, 1, 1, 0);
  return 1;
}

namespace {

// A network stream is set up as a device is: live, its frames numbered from
// 1, no length.
int InitNetworkStream(int iSource, const WCHAR* url, int userValue) {
  if (!g_pGraph->AddNetworkStream(iSource, url)) return 0;
  if (!g_pGraph->SetBreakoutFunction(iSource, DeliverFrame, userValue)) return 0;
  g_streams[iSource].duration = 0;
  MarkSetUp(iSource, 1, 1, 1);
  return 1;
}

}  // namespace

TOBRIX_API int InitVideo(int iSource, unsigned short const* path, int userValue) {
  dbg("InitVideo (file) - iSource: %d\n", iSource);
  if (!IsStreamIndex(iSource) || !g_pGraph) return 0;
  auto serial = SerialStreamControl();
  if (RefusedWhilePlaying("InitVideo", iSource)) return 0;
  const auto* widePath = reinterpret_cast<const WCHAR*>(path);
  if (widePath && IsNetworkUrl(WidePathToUtf8(widePath))) return InitNetworkStream(iSource, widePath, userValue);
  if (!g_pGraph->AddFileStream(iSource, widePath)) return 0;
  if (!g_pGraph->SetBreakoutFunction(iSource, DeliverFrame, userValue)) return 0;
  StreamData& stream = g_streams[iSource];
  // The length of an earlier file on this index is not this file's.
  stream.duration = 0;
  AviGetDuration(iSource, &stream.duration);
  MarkSetUp(iSource, 0, 0, 0);
  dbg("duration = %I64d\n", stream.duration);
  return 1;
}

TOBRIX_API int PlayVideo() {
  if (!g_pGraph) return 0;
  auto serial = SerialStreamControl();
  // A graph run with no stream to count as playing would go on running
  // past every StopVideo, and no file could be added to it any more.
  bool anySetUp = false;
  for (StreamData& stream : g_streams) anySetUp = anySetUp || stream.inUse;
  if (!anySetUp) {
    dbg("PlayVideo - no stream is set up\n");
    return 0;
  }
  // What the graph told of an earlier run is not of this one.
  CollectGraphEvents();
  bool opened = true;
  for (StreamData& stream : g_streams) {
    if (!stream.inUse) continue;
    // A network stream that lost its connection is still connecting again,
    // and tells when it is back.
    ForgetStreamEnd(stream, stream.network != 0);
    if (IsAviFileStream(stream)) {
      opened = OpenAviFrameReader(stream);
      if (!opened) break;
    } else {
      // Replacing a buffer that the graph delivers into is safe: the old one
      // is retired only once no delivery uses it any more.
      InstallFrameBuffer(stream, std::make_unique<FrameBuffer>(0, stream.live));
    }
    Stopped(stream).store(0);
  }
  if (opened && g_pGraph->Run()) {
    StreamsChanged();
    return 1;
  }
  dbg("Failed to play graph\n");
  // The graph may have run before this call, for streams played earlier: a
  // graph left running while every stream counts as stopped would take no
  // file any more and never be stopped.
  StopGraphStreams();
  return 0;
}

DWORD StopThread(LPVOID parameter) {
  int* done = static_cast<int*>(parameter);
  auto serial = SerialStreamControl();
  // A stop that ran meanwhile, or CloseTOBRIX, has done the work.
  if (!AnyStreamPlaying()) {
    if (done) std::atomic_ref<int>(*done).store(1);
    return 1;
  }
  if (!g_pGraph) return 0;
  if (!StopGraphStreams()) {
    if (done) std::atomic_ref<int>(*done).store(-1);
    return 0;
  }
  for (int i = 0; i < kStreamCount; ++i) CloseAviInput(i);
  if (done) std::atomic_ref<int>(*done).store(1);
  return 1;
}

TOBRIX_API int StopVideo(int* done) {
  if (done) std::atomic_ref<int>(*done).store(0);
  if (StreamNeedingStop() >= 0) {
    StartStopThread(CountedStopThread, done);
    return 1;
  }
  if (done) {
    // A waiter for the flag (WaitForStopDone) wakes at once.
    std::lock_guard lock(g_stopThreadsLock);
    std::atomic_ref<int>(*done).store(1);
    g_stopThreadsEnded.notify_all();
  }
  return 1;
}

TOBRIX_API int StopVideoAndWait(int timeoutMs) {
  if (StreamNeedingStop() < 0) return 1;
  auto* stop = new WaitedStop;
  if (!StartStopThread(WaitedStopThread, stop)) {
    delete stop;
    return 0;
  }
  std::unique_lock lock(stop->lock);
  const auto ended = [&] { return stop->done != 0; };
  if (timeoutMs < 0)
    stop->ended.wait(lock, ended);
  else
    stop->ended.wait_for(lock, std::chrono::milliseconds(timeoutMs), ended);
  const int result = stop->done == 1 ? 1 : 0;
  LetGo(stop, lock);
  return result;
}

TOBRIX_API void ResetGraph() {
  if (!g_pGraph) return;
  auto serial = SerialStreamControl();
  // Releasing the graph stops it, which waits for a producer held in a
  // buffer; the buffers lose their sources anyway.
  for (StreamData& stream : g_streams) CloseFrameBuffer(stream);
  g_pGraph->Reset();
  // The graph streams have stopped with their chains, and may be set up
  // again at once; AVI-file streams do not depend on the graph.
  for (StreamData& stream : g_streams) {
    if (IsAviFileStream(stream)) continue;
    RetireFrameBuffer(stream);
    Stopped(stream).store(1);
  }
  StreamsChanged();
}

TOBRIX_API int AviGetDuration(int iSource, __int64* duration) {
  if (!duration || !IsStreamIndex(iSource)) return 0;
  const StreamData& stream = g_streams[iSource];
  if (stream.duration > 0) {
    *duration = stream.duration;
    return 1;
  }
  return g_pGraph ? g_pGraph->GetFileLength(iSource, duration) : 0;
}

TOBRIX_API int DumpGraphInfo() {
  return g_pGraph ? g_pGraph->DumpFilters() : 0;
}

TOBRIX_API void DumpSeekingCaps() {
  if (g_pGraph) g_pGraph->DumpSeekingCaps();
}
