// Picking the source filter for a file, for AddSourceFilter.
#pragma once

#include <platform/dshow.h>

// Creates the registered source that takes the file and loads it. A missing
// file gives HRESULT_FILE_NOT_FOUND, one that cannot be read E_ACCESSDENIED,
// one that no source takes VFW_E_UNSUPPORTED_STREAM; a source that takes the
// file but cannot load it gives its own failure.
HRESULT CreateSourceForFile(LPCWSTR fileName, IBaseFilter** source);
