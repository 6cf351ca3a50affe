#include "core/stream_control.h"

#include "core/avi_file_input.h"
#include "core/frame_delivery.h"
#include "core/library_state.h"
#include "core/stream_frame_buffer.h"
#include "graph/video_graph.h"

#include <tobrix/dbg.h>

#include <memory>
#include <mutex>

namespace {

std::mutex g_streamControlLock;

// The state a stream is left in by a successful InitVideo.
void MarkSetUp(int iSource, int64_t frameCounter, uint8_t live) {
  StreamData& stream = g_streams[iSource];
  // The stream is a graph stream from now on, not an AVI-file stream.
  CloseAviInput(iSource);
  stream.frameCounter = frameCounter;
  stream.lastTimeStamp = 0;
  stream.inUse = 1;
  stream.live = live;
  RetireFrameBuffer(stream);
}

void MarkAllStopped() {
  for (StreamData& stream : g_streams) Stopped(stream).store(1);
}

}  // namespace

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
  MarkSetUp(iSource, 1, 1);
  return 1;
}

TOBRIX_API int InitVideo(int iSource, unsigned short const* path, int userValue) {
  dbg("InitVideo (file) - iSource: %d\n", iSource);
  if (!IsStreamIndex(iSource) || !g_pGraph) return 0;
  auto serial = SerialStreamControl();
  if (RefusedWhilePlaying("InitVideo", iSource)) return 0;
  const auto* widePath = reinterpret_cast<const WCHAR*>(path);
  if (!g_pGraph->AddFileStream(iSource, widePath)) return 0;
  if (!g_pGraph->SetBreakoutFunction(iSource, DeliverFrame, userValue)) return 0;
  StreamData& stream = g_streams[iSource];
  // The length of an earlier file on this index is not this file's.
  stream.duration = 0;
  AviGetDuration(iSource, &stream.duration);
  MarkSetUp(iSource, 0, 0);
  dbg("duration = %I64d\n", stream.duration);
  return 1;
}

TOBRIX_API int PlayVideo() {
  if (!g_pGraph) return 0;
  auto serial = SerialStreamControl();
  bool opened = true;
  for (StreamData& stream : g_streams) {
    if (!stream.inUse) continue;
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
  if (opened && g_pGraph->Run()) return 1;
  MarkAllStopped();
  dbg("Failed to play graph\n");
  return 0;
}

DWORD StopThread(LPVOID parameter) {
  int* done = static_cast<int*>(parameter);
  auto serial = SerialStreamControl();
  if (!g_pGraph) return 0;
  // A file stream's producer may be held in its buffer until the host takes
  // a frame, inside DeliverFrame; the graph cannot stop until it leaves.
  for (StreamData& stream : g_streams) CloseFrameBuffer(stream);
  if (!g_pGraph->Stop()) {
    dbg(" Graph-Stop() failed\n");
    return 0;
  }
  for (int i = 0; i < kStreamCount; ++i) {
    StreamData& stream = g_streams[i];
    Stopped(stream).store(1);
    RetireFrameBuffer(stream);
    CloseAviInput(i);
  }
  if (done) std::atomic_ref<int>(*done).store(1);
  return 1;
}

TOBRIX_API int StopVideo(int* done) {
  if (done) std::atomic_ref<int>(*done).store(0);
  for (int i = 0; i < kStreamCount; ++i) {
    if (Stopped(g_streams[i]).load() != 0) continue;
    dbg(" need stop on stream %d\n", i);
    if (HANDLE thread = CreateThread(nullptr, 0, StopThread, done, 0, nullptr)) CloseHandle(thread);
    return 1;
  }
  if (done) std::atomic_ref<int>(*done).store(1);
  return 1;
}

TOBRIX_API void ResetGraph() {
  if (!g_pGraph) return;
  auto serial = SerialStreamControl();
  // Releasing the graph stops it, which waits for a producer held in a
  // buffer; the buffers lose their sources anyway.
  for (StreamData& stream : g_streams) CloseFrameBuffer(stream);
  g_pGraph->Reset();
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
