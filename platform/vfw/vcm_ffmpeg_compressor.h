// The built-in compressors: FFmpeg encoders behind one driver function.
#pragma once

#include <platform/vcm.h>

#include <vector>

// Descriptions of the built-in compressors whose encoder this FFmpeg has.
std::vector<ICINFO> FfmpegCompressorInfos();

// The driver function of every built-in compressor; DRV_OPEN picks the
// encoder by the handler code it is opened for.
LRESULT FfmpegCompressorProc(DWORD_PTR driverId, HDRVR hdrvr, UINT msg, LPARAM lParam1, LPARAM lParam2);
