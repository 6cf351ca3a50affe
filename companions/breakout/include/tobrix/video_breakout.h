// The Video Breakout filter: a pass-through filter that hands every frame to a
// bound callback.
#pragma once

#include <platform/com.h>
#include <tobrix_frame.h>

inline constexpr CLSID CLSID_VideoBreakout = {0xE93503EB, 0x4F1B, 0x4ECF, {0xA0, 0x07, 0x91, 0xBF, 0xF8, 0x45, 0xD5, 0xE9}};
inline constexpr IID IID_IVideoBreakout = {0xA73720DF, 0x3F72, 0x4874, {0xBA, 0xDB, 0xAA, 0xBD, 0xB6, 0x6B, 0xBF, 0xDD}};

// The frame number a callback writes into a record it did not take (its
// stream is stopping, or the frame is from before a reposition): such a
// frame still counts as not delivered, and a stream resumed after a stop or
// a rate change comes to it again.
inline constexpr int64_t kBreakoutFrameRefused = -2;
// The frame number a callback writes into a record it cannot number yet (a
// reposition is under way, with the graph paused): the filter holds the
// frame until the filter's state next changes (the run that ends the
// reposition) and then hands it again, unless a flush begins first, which
// makes the frame one from before the new position, or the filter stops:
// then it is dropped like a refused one.
inline constexpr int64_t kBreakoutFrameRetry = -3;
// The frame number of the record, without an image, that the filter hands
// the callback once after its stream's last frame: the stream has ended
// (until a seek or a new run brings frames again). A callback that writes
// kBreakoutFrameRetry into it is handed it again, like a frame.
inline constexpr int64_t kBreakoutEndOfStream = -4;

// The frame number of a frame whose image block the callback may keep
// instead of copying the picture out: the callback numbers it as a frame
// given -1, and when it keeps the block it writes into pImage a block of
// its own, from std::malloc, of at least the format's image size, which the
// filter's sample takes in exchange. The filter offers it only when its
// sample can take such a block and what follows the filter drops samples
// unread.
inline constexpr int64_t kBreakoutFrameBlockOffered = -5;

// The frame numbers of two records without an image that tell the callback
// where the frames it is handed stand against a flush. kBreakoutFlushBegun
// comes on the flushing thread as a flush (a seek, a rate change, a stop)
// begins; kBreakoutNewSegment comes on the streaming thread as the input
// begins a new segment, before its first frame. A frame or an end handed
// between the two is from before the flush, even though the filter found its
// input not flushing just before it made the call. The callback writes
// nothing into either record.
inline constexpr int64_t kBreakoutFlushBegun = -6;
inline constexpr int64_t kBreakoutNewSegment = -7;

struct IVideoBreakout : IUnknown {
  static constexpr IID iid = IID_IVideoBreakout;
  using Parent = IUnknown;
  // Tells the callback and the values it is bound with.
  virtual HRESULT GetBreakoutFunction(BreakoutFunction* callback, int* iSource, int* userValue) = 0;
  // Binds the callback; iSource and userValue come back in every FrameData.
  virtual HRESULT SetBreakoutFunction(BreakoutFunction callback, int iSource, int userValue) = 0;

 protected:
  ~IVideoBreakout() = default;
};
