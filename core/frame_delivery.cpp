#include "core/frame_delivery.h"

#include "core/avi_file_input.h"
#include "core/library_state.h"
#include "core/stream_frame_buffer.h"
#include "core/stream_state.h"

#include <tobrix/dbg.h>
#include <tobrix/video_breakout.h>

#include <atomic>
#include <optional>

namespace {

// Counts the beginnings and ends of repositions: odd while one is under way.
std::atomic<unsigned> g_repositions{0};

bool Repositioning(unsigned repositions) {
  return (repositions & 1) != 0;
}

// The stream's last frame has been delivered: a host waiting for a frame
// is told that none comes. An end that comes during a reposition is from
// before it: the filter hands it again, and drops it once the seek's flush
// reaches it.
void DeliverEndOfStream(StreamData& stream, FrameData* pfd) {
  FrameBufferUse buffer(stream);
  EnterCriticalSection(&g_csStreams);
  if (Repositioning(g_repositions.load()))
    pfd->frameNumber = kBreakoutFrameRetry;
  else if (stream.awaitingSegment.load())
    pfd->frameNumber = kBreakoutFrameRefused;
  else
    EndStream(stream, STREAM_STATE_ENDED, S_OK);
  LeaveCriticalSection(&g_csStreams);
}

}  // namespace

void BeginRepositioning() {
  ++g_repositions;
}

void EndRepositioning() {
  ++g_repositions;
}

void DeliverFrame(FrameData* pfd) {
  // The filter passes the index it was bound with; anything else would
  // address memory outside the stream table.
  if (!pfd || !IsStreamIndex(pfd->iSource)) return;
  StreamData& stream = g_streams[pfd->iSource];
  switch (pfd->frameNumber) {
    case kBreakoutEndOfStream:
      DeliverEndOfStream(stream, pfd);
      return;
    case kBreakoutFlushBegun:
      stream.awaitingSegment = true;
      return;
    case kBreakoutNewSegment:
      stream.awaitingSegment = false;
      return;
    default:
      break;
  }
  // A frame whose block is offered is numbered like any other.
  const bool blockOffered = pfd->frameNumber == kBreakoutFrameBlockOffered;
  if (blockOffered) pfd->frameNumber = -1;
  // Noted before the frame goes anywhere: the reposition that it may be
  // from before has begun by now, or begins later.
  const unsigned repositionsAtStart = g_repositions.load();
  // A file stream's producer waits until the host has taken its last frame.
  // It waits before the lock, so a host that takes frames of other streams
  // meanwhile, or waits for one, is not held up by this one.
  FrameBufferUse buffer(stream);
  // An offered block becomes the buffer's, picture and all. Any other
  // picture is copied into the buffer before a lock is taken, so that
  // streams delivering at once copy side by side; the record handed to the
  // buffer carries the copy.
  FrameData staged = *pfd;
  if (buffer && !blockOffered)
    if (uint8_t* block = buffer->StageFrame(*pfd)) staged.pImage = block;
  // A reset ended the wait: the frame is from before a reposition, which may
  // already have set the counter that it would advance. A close ended it:
  // the stream is stopping, and a play after the stop goes on with this
  // frame. Either way it is dropped uncounted, and the filter told so.
  if (buffer && !buffer->AwaitRoom()) {
    pfd->frameNumber = kBreakoutFrameRefused;
    return;
  }
  EnterCriticalSection(&g_csStreams);
  // During a reposition the counters are about to change: the filter hands
  // the frame again, or drops it once the seek's flush shows it is from
  // before the new position. Waiting here instead would number such a frame
  // as the first of the new position. The filter looked for the flush
  // before this call, so a frame whose call began during the reposition
  // goes back to it as well, even when the reposition is over by now; one
  // whose call began before a whole reposition is from before it.
  const unsigned repositions = g_repositions.load();
  if (Repositioning(repositions) || Repositioning(repositionsAtStart)) {
    LeaveCriticalSection(&g_csStreams);
    pfd->frameNumber = kBreakoutFrameRetry;
    return;
  }
  // A frame from before a flush may also come after the whole reposition,
  // from a streaming thread held up between the filter's look at the flush
  // and this call: its stream still awaits the new segment.
  if (repositions != repositionsAtStart || stream.awaitingSegment.load()) {
    LeaveCriticalSection(&g_csStreams);
    pfd->frameNumber = kBreakoutFrameRefused;
    return;
  }
  auto counter = FrameCounter(stream);
  int64_t frameCounter = counter.load(std::memory_order_relaxed);
  if (!stream.live && frameCounter >= stream.duration) {
    if (stream.duration > 0) {
      dbg("we got a frame %I64d????\n", frameCounter);
      frameCounter = stream.duration;
    } else {
      frameCounter = 0;
    }
    counter.store(frameCounter, std::memory_order_relaxed);
  }
  if (pfd->frameNumber >= 0 && pfd->frameNumber != frameCounter)
    dbg("warning: frame mismatch -- streamData: %I64d   pfd: %I64d\n", frameCounter, pfd->frameNumber);
  const int64_t given = pfd->frameNumber;
  if (pfd->frameNumber < 0) pfd->frameNumber = frameCounter;
  staged.frameNumber = pfd->frameNumber;
  const int added = !buffer        ? 0
                    : blockOffered ? buffer->AddFrameKeepingBlock(&staged)
                                   : buffer->AddFrame(&staged);
  // The buffer's block in exchange for the one it kept, if it did.
  if (blockOffered) pfd->pImage = staged.pImage;
  // A close that came after the wait above refuses the frame all the same.
  if (buffer && !added && buffer->closed) {
    pfd->frameNumber = given < 0 ? kBreakoutFrameRefused : given;
    LeaveCriticalSection(&g_csStreams);
    return;
  }
  stream.lastTimeStamp = pfd->timeStamp;
  counter.store(frameCounter + 1, std::memory_order_relaxed);
  LeaveCriticalSection(&g_csStreams);
}

TOBRIX_API FrameData* GetImage(int iSource, int wait) {
  if (!IsStreamIndex(iSource)) return nullptr;
  StreamData& stream = g_streams[iSource];
  // An AVI-file stream reads its frame now, whatever `wait` says.
  if (std::optional<FrameData*> frame = ReadAviFrame(stream)) return *frame;
  DropReplacedFrameBuffer(stream);
  FrameBufferUse buffer(stream);
  if (!buffer) {
    dbg("warning - no frame buffer for stream %d\n", iSource);
    return nullptr;
  }
  // No frame comes from a lost device or a failed stream, whatever resets
  // its buffer.
  const int ended = stream.end.load().state;
  if (ended == STREAM_STATE_DEVICE_LOST || ended == STREAM_STATE_FAILED) wait = 0;
  return buffer->GetFrame(wait);
}

TOBRIX_API int WaitForImage(int iSource, int timeoutMs) {
  if (!IsStreamIndex(iSource)) return -1;
  StreamData& stream = g_streams[iSource];
  if (IsAviFileStream(stream)) return 1;
  FrameBufferUse buffer(stream);
  return buffer ? buffer->WaitForFrame(timeoutMs) : -1;
}

TOBRIX_API int64_t GetFrame(int iSource) {
  if (!IsStreamIndex(iSource)) return -1;
  return FrameCounter(g_streams[iSource]).load(std::memory_order_relaxed);
}
