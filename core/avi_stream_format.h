// The format an AVI-file stream reports, taken from its file's information.
#pragma once

#include "core/stream_data.h"

#include <optional>

// Fills the picture fields of *format from the stream's open AVI file as
// 24-bit RGB frames; fields it does not name keep the caller's values. 1 on
// success, 0 (logged) when the file's information cannot be read. The
// caller holds the stream's aviInputLock and the stream has a file.
int FillAviStreamFormat(StreamData& stream, VIDEOINFOHEADER* format);

// The same for stream iSource when it is an AVI-file stream; nothing when it
// is not.
std::optional<int> GetAviInputFormat(int iSource, VIDEOINFOHEADER* format);
