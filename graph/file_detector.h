// A media detector opened on a stream's file, apart from the graph, with
// the file's first stream selected.
#pragma once

#include <platform/com_ptr.h>
#include <platform/media_detector.h>

// Null after logging the failed step; `attachFailure` is the line (with one
// %#x) logged when the detector refuses the file.
ComPtr<IMediaDet> OpenFileDetector(const WCHAR* path, const char* attachFailure);
