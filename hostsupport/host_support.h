// Chores that every host of the library has, done once for the tool and the
// Python module: stopping the streams and waiting for the stop, taking a
// stream's next frame with a deadline and a way out (Ctrl-C), learning a
// media file's end from the library, and telling why a wished compressor
// was not offered.
#pragma once

#include <tobrix.h>

#include <chrono>
#include <functional>
#include <string>

namespace host_support {

// StopVideo, waiting up to the limit for every stream to stop: true once
// they have.
bool StopStreams(std::chrono::milliseconds limit);

// Whether a frame holds a 24-bit picture of this size: its image, and where
// the record tells its own format, a format of this size with the bytes of
// such a picture, rows padded to four bytes. A copy of a frame that is not
// is never made.
bool FrameHoldsPicture(const FrameData& frame, int width, int height);

enum class FrameWait {
  kFrame,        // a frame was taken
  kEnded,        // none will come: the stream ended, was repositioned or stopped
  kTimedOut,     // the deadline passed first
  kInterrupted,  // `interrupted` said so
};

struct TakenFrame {
  FrameData* frame = nullptr;  // set with kFrame
  FrameWait outcome = FrameWait::kTimedOut;
};

// How often a wait asks `interrupted`; a frame ends the wait at once.
inline constexpr std::chrono::milliseconds kInterruptCheck{20};

// Waits for the stream's next frame and takes it, until the deadline or
// until `interrupted` (asked every kInterruptCheck, may be empty) returns
// true. An AVI-file stream's frame is read at once.
TakenFrame TakeFrame(int iSource, std::chrono::steady_clock::time_point deadline,
                     const std::function<bool()>& interrupted = {});

// A FOURCC as its four characters ("RGB" for uncompressed bitmaps, "?" for
// a character that cannot be shown).
std::string FourccText(unsigned long fourcc);

// Why the compressor chooser had no compressor of that FOURCC to offer for
// frames of width x height: none is installed, or the one installed refuses
// that size (odd sizes, for the codecs that take even ones only).
std::string WhyNoCompressor(unsigned long fourcc, int width, int height);

}  // namespace host_support
