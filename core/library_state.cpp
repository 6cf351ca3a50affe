#include "core/library_state.h"

#include "core/avi_file_input.h"
#include "core/stream_control.h"
#include "core/stream_frame_buffer.h"
#include "graph/video_graph.h"

#include <tobrix/dbg.h>

#include <cstdlib>
#include <mutex>

int g_bStarted = 0;
HINSTANCE g_hInstance = nullptr;
HWND g_hWndOwner = nullptr;
VideoGraph* g_pGraph = nullptr;
CRITICAL_SECTION g_csStreams = {};
StreamData g_streams[kStreamCount];

TOBRIX_API unsigned int GetTOBRIXVersion() {
  return 0x00010002;
}

TOBRIX_API int InitTOBRIX(HINSTANCE hInstance, HWND hWndOwner) {
  if (g_bStarted) return 1;
  g_bStarted = 1;
  CoInitialize(nullptr);
  g_hInstance = hInstance;
  g_hWndOwner = hWndOwner;
  AVIFileInit();
  InitializeCriticalSection(&g_csStreams);
  g_pGraph = new VideoGraph();
  if (!g_pGraph->Create()) return 0;
  const unsigned version = GetTOBRIXVersion();
  dbg("TOBRIX Version: %d.%d\n", version >> 16, version & 0xFFFF);
  return 1;
}

namespace {

// The values of a record at load: a library started again starts as the
// first time, with no stream set up.
void ResetStreamRecord(StreamData& stream) {
  std::lock_guard input(stream.aviInputLock);
  stream.lastTimeStamp = 0;
  FrameCounter(stream).store(0);
  stream.duration = -1;
  Stopped(stream).store(1);
  stream.inUse = 0;
  stream.live = 1;
  stream.network = 0;
  stream.aviFrame = {};
}

}  // namespace

TOBRIX_API void CloseTOBRIX() {
  if (!g_bStarted) return;
  // A stop thread under way uses the graph, and one still to begin would
  // find the next library's.
  WaitForStopThreads();
  {
    auto serial = SerialStreamControl();
    for (int i = 0; i < kStreamCount; ++i) CloseAviInput(i);
    // Destroying the graph stops it, which waits for a producer held in a
    // buffer; the buffers of streams still playing go with the graph.
    for (StreamData& stream : g_streams) CloseFrameBuffer(stream);
    if (g_pGraph) {
      delete g_pGraph;
      g_pGraph = nullptr;
    }
    for (StreamData& stream : g_streams) {
      RetireFrameBuffer(stream);
      ResetStreamRecord(stream);
    }
  }
  AVIFileExit();
  DeleteCriticalSection(&g_csStreams);
  CoUninitialize();
  g_bStarted = 0;
}

void CloseAviInput(int iSource) {
  StreamData& stream = g_streams[iSource];
  // A GetImage on a player's thread may be reading through the reader.
  std::lock_guard input(stream.aviInputLock);
  if (stream.pAviFile) {
    if (stream.pAviStream) {
      // The reader holds the stream, and its output the last picture read.
      if (stream.pGetFrame) {
        stream.retiredReaders.push_back(stream.pGetFrame);
        stream.pGetFrame = nullptr;
      }
      AVIStreamRelease(stream.pAviStream);
      stream.pAviStream = nullptr;
    }
    AVIFileRelease(stream.pAviFile);
    stream.pAviFile = nullptr;
  }
  if (stream.aviFrame.pFormat) {
    stream.retiredFormats.push_back(stream.aviFrame.pFormat);
    stream.aviFrame.pFormat = nullptr;
  }
  ReleaseRetiredAviFrames(stream);
}
