// Room after a picture that libswscale writes: its vector code stores whole
// blocks of pixels, so a row whose bytes are no multiple of the block runs up
// to 16 bytes past its end (measured for RGB24 widths such as 90, 100 and
// 642). Bottom-up, the first row it writes is the last one in the buffer.
#pragma once

#include <platform/types.h>

constexpr LONG kScalerSlack = 64;
