// The compressor record a host fills before the VCM's sequence calls.
#pragma once

#include <platform/vcm.h>

// A COMPVARS for compressor fccHandler, opened for compression (hic is null
// when it cannot be opened), with quality and key-frame rate as given. The
// caller ends it with ICCompressorFree.
COMPVARS OpenCompressorRecord(DWORD fccHandler, LONG quality, LONG keyRate);
