// The library's frame callback, bound to every graph stream's Video Breakout
// filter and called on the streaming thread with each frame.
#pragma once

#include <tobrix.h>

void DeliverFrame(FrameData* pfd);
