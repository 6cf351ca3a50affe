// Finding pins and wiring filters together inside the library's graph.
#pragma once

#include <platform/dshow.h>

// 1 when the type is video: any MEDIATYPE_Video, or a byte stream of a
// video container (AVI, ASF, MPEG-1 video or VideoCD, DSS video).
int IsVideoMediaType(const AM_MEDIA_TYPE* type);

// The filter's first pin of `direction`; an output pin must also propose a
// video type. The pin carries a reference for the caller.
HRESULT GetFilterPin(IBaseFilter* filter, PIN_DIRECTION direction, IPin** pin);

// Adds `downstream` under `name` and connects upstream's first video output
// to its first input through the graph builder, which may put decoders in
// between. 1 on success; on failure 0 with `downstream` left in the graph.
int AddAndConnectFilter(IGraphBuilder* graph, IBaseFilter* upstream, IBaseFilter* downstream, const WCHAR* name);

// The filter connected to `filter`'s first video output, with a reference.
int GetNextFilter(IBaseFilter* filter, IBaseFilter** next);
