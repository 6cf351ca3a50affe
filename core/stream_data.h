// The state of one stream: counters, flags, its frame buffer and, for an
// AVI-file stream, the open file, stream and frame reader.
#pragma once

#include <tobrix.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

class FrameBuffer;

// How a playing stream ended, when it has: one of the STREAM_STATE_* values
// past playing, and the HRESULT of a failure. Kept in one word, so that the
// two are always read together.
struct alignas(8) StreamEnd {
  int32_t state = 0;  // 0: the stream has not ended
  HRESULT result = S_OK;
};

struct StreamData {
  int64_t lastTimeStamp = 0;
  int64_t frameCounter = 0;
  int64_t duration = -1;
  int stopped = 1;
  uint8_t inUse = 0;
  uint8_t live = 1;
  // 1 for a live stream from the network (a URL): it has no position to
  // move, and connects again by itself when its connection breaks.
  uint8_t network = 0;
  // Set when the stream's end, a lost device or a failure comes; cleared
  // when it plays anew (PlayVideo, or a reposition of what did not vanish).
  std::atomic<StreamEnd> end{};
  // Set when the stream's Video Breakout filter tells of a flush, cleared
  // when it tells of the new segment after it: a frame or an end handed in
  // between is from before the flush.
  std::atomic<bool> awaitingSegment = false;
  // Owned. Read by the streaming and host threads while another thread may
  // retire it, so it is exchanged atomically; use it through FrameBufferUse
  // and replace it through InstallFrameBuffer and RetireFrameBuffer
  // (core/stream_frame_buffer.h).
  std::atomic<FrameBuffer*> pFrameBuffer = nullptr;
  // FrameBufferUse objects alive on this stream; retirement waits for 0.
  std::atomic<int> frameBufferUsers = 0;
  // Owned. The buffer that a PlayVideo replaced, closed and out of every
  // user's reach, kept because the host's last frame lies in one of its
  // slots: destroyed by the stream's next GetImage, or its stop.
  std::atomic<FrameBuffer*> replacedFrameBuffer = nullptr;
  // The AVI input is read on the host's or a player's thread while a stop
  // thread may close it and a reposition may move its counter: all three
  // fields, aviFrame and an AVI-file stream's frameCounter change only under
  // aviInputLock.
  std::mutex aviInputLock;
  PAVIFILE pAviFile = nullptr;
  PAVISTREAM pAviStream = nullptr;
  PGETFRAME pGetFrame = nullptr;
  FrameData aviFrame = {};
  // The picture of the frame last read lives in the frame reader's output
  // and the record points at the format block: a reader replaced by a new
  // one, and both closed by a stop, wait here while a consumer holds the
  // frame (AviFrameHold) or, for a replaced reader, until the stream's next
  // read. Under aviInputLock.
  int aviFrameHolds = 0;
  std::vector<PGETFRAME> retiredReaders;
  std::vector<VIDEOINFOHEADER*> retiredFormats;
};

// GetFrame reads a stream's counter without any lock while frames are
// delivered or read; atomic access keeps that read whole.
inline std::atomic_ref<int64_t> FrameCounter(StreamData& stream) {
  return std::atomic_ref<int64_t>(stream.frameCounter);
}
