// The format an AVI-file stream reports: its video stream's picture size as
// 24-bit RGB frames, at the file's frame rate.
#pragma once

#include "core/stream_data.h"

#include <optional>

// The size of the pictures that the frame reader makes of an AVI video
// stream: that of the stream's own format (a file's main header may name
// another stream's size, or anything). False, with the log line naming
// `what`, for a size that no frame can have: none, zero or negative, over
// 32768 on a side or over 2 GiB a frame.
bool AviPictureSize(PAVISTREAM video, const char* what, LONG* width, LONG* height);

// Fills the picture fields of *format for the stream's open AVI file as
// 24-bit RGB frames of its video stream's size, rows padded to four bytes;
// fields it does not name keep the caller's values. 1 on success, 0
// (logged) when the file's information or the picture size cannot be read.
// The caller holds the stream's aviInputLock and the stream has a file.
int FillAviStreamFormat(StreamData& stream, VIDEOINFOHEADER* format);

// The same for stream iSource when it is an AVI-file stream; nothing when it
// is not.
std::optional<int> GetAviInputFormat(int iSource, VIDEOINFOHEADER* format);
