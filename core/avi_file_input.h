// AVI-file streams: a stream fed frame by frame from an AVI file through
// AVIFile's frame reader, pulled by GetImage at the host's pace, without the
// filter graph or a frame buffer.
#pragma once

#include "core/stream_data.h"

#include <optional>

// True when the stream has an AVI file and its video stream open.
bool IsAviFileStream(StreamData& stream);

// Opens the stream's frame reader in its default format (24-bit bottom-up
// RGB), closing one that an earlier PlayVideo opened. False when it cannot
// be opened.
bool OpenAviFrameReader(StreamData& stream);

// Nothing when the stream is not an AVI-file stream. Otherwise the frame at
// the stream's counter as the stream's aviFrame, advancing the counter up to
// the stream's duration; null when the frame cannot be read or the stream
// has no frame reader yet.
std::optional<FrameData*> ReadAviFrame(StreamData& stream);

// Sets the counter of an AVI-file stream, the position its next frame is
// read from; false, with nothing changed, for any other stream.
bool MoveAviFileStream(StreamData& stream, int64_t position);
