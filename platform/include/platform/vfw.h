// Video for Windows on Linux: AVIFile and the Video Compression Manager.
#pragma once

#include <platform/avifile.h>
#include <platform/vcm.h>
