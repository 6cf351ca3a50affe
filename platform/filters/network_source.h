// The live source of a network stream (RTSP, HTTP and HTTPS, UDP MPEG-TS,
// SRT): AddSourceFilter creates it for every path that IsNetworkUrl takes.
#pragma once

#include <platform/dshow.h>

inline constexpr CLSID CLSID_NetworkSource = {0x6B1E7C24, 0x4C0E, 0x4E5A, {0x9C, 0x3B, 0x10, 0x2A, 0x11, 0x7E, 0x50, 0x01}};

// A network source connected to `url`, with one reference; the failure of
// the connection when it cannot be made.
HRESULT CreateNetworkSource(LPCWSTR url, IBaseFilter** source);
