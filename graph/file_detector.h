// A media detector opened on a stream's file, apart from the graph, with
// the file's first video stream selected: the one the graph plays.
#pragma once

#include <platform/com_ptr.h>
#include <platform/media_detector.h>

// Null after logging the failed step; `attachFailure` is the line (with one
// %#x) logged when the detector refuses the file. A file without a video
// stream has its stream 0 selected, whose format and length then fail.
ComPtr<IMediaDet> OpenFileDetector(const WCHAR* path, const char* attachFailure);
