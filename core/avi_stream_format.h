// The format an AVI-file stream reports, taken from its file's information.
#pragma once

#include "core/stream_data.h"

// Fills the picture fields of *format from the stream's open AVI file as
// 24-bit RGB frames; fields it does not name keep the caller's values.
// Returns 1.
int GetAviStreamFormat(const StreamData& stream, VIDEOINFOHEADER* format);
