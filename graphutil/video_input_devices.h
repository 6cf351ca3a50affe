// Video input devices by number: the position in the platform's enumeration
// of the video input device category, counted from 0 afresh on every call.
#pragma once

#include <platform/dshow.h>

// Binds device `index` to its filter, with one reference for the caller.
HRESULT GetVideoInputDevice(int index, IBaseFilter** filter);
