// The video output pin of a chain's source, as the format and dialog
// operations reach it.
#pragma once

#include <platform/com_ptr.h>
#include <platform/dshow.h>

// The source's first output pin; null, with
// "Failed to get output pin for source filter (%#x)\n", when it has none.
ComPtr<IPin> SourceVideoOutput(IBaseFilter* source);
