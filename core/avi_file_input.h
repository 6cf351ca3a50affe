// AVI-file streams: a stream fed frame by frame from an AVI file through
// AVIFile's frame reader, pulled by GetImage at the host's pace, without the
// filter graph or a frame buffer.
#pragma once

#include "core/stream_data.h"

#include <optional>

// True when the stream has an AVI file and its video stream open.
bool IsAviFileStream(StreamData& stream);

// Opens the stream's frame reader in its default format (24-bit bottom-up
// RGB). One that an earlier PlayVideo opened is retired: the frame last read
// through it stays readable until the stream's next read or its stop. False
// when the new reader cannot be opened.
bool OpenAviFrameReader(StreamData& stream);

// Nothing when the stream is not an AVI-file stream. Otherwise the frame at
// the stream's counter as the stream's aviFrame (and, when `copy` is given,
// as a copy there, taken under the same lock), advancing the counter up to
// the stream's duration. A frame inside the stream that cannot be read or
// decoded is skipped with a log line, and the next one that can be is
// returned. Null when no frame is left before the duration (a frame past it
// is asked for again next time), or when the stream has no frame reader.
std::optional<FrameData*> ReadAviFrame(StreamData& stream, FrameData* copy = nullptr);

// Closes the frame readers and frees the format blocks that the stream's
// input has given up, unless a consumer holds a frame of the stream: the
// end of its hold does it then. Under the stream's aviInputLock.
void ReleaseRetiredAviFrames(StreamData& stream);

// A consumer's hold on the frames it takes from an AVI-file stream, for a
// consumer that reads them on its own thread while the host may stop the
// stream, close the library or play again: while the hold lives, the
// picture and format of the frame taken through it stay in place.
class AviFrameHold {
 public:
  explicit AviFrameHold(int iSource);
  ~AviFrameHold();
  AviFrameHold(const AviFrameHold&) = delete;
  AviFrameHold& operator=(const AviFrameHold&) = delete;

  // The AVI-file stream's next frame, as GetImage reads it, in a record of
  // the hold's own, which no stop or later read changes. Null once the
  // stream is no AVI-file stream any more: a stop closed its file, and a
  // PlayVideo after it gives the stream a frame buffer that no frame
  // reaches, which a wait in it would never leave.
  FrameData* GetImage();

 private:
  int iSource_;
  FrameData frame_ = {};
};

// Sets the counter of an AVI-file stream, the position its next frame is
// read from; false, with nothing changed, for any other stream.
bool MoveAviFileStream(StreamData& stream, int64_t position);
