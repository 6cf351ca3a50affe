// Registration of filters for intelligent connect and source probing.
#pragma once

#include <platform/dshow/media_types.h>

// The filters the platform registers.
inline constexpr CLSID CLSID_NullRenderer = {0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
inline constexpr CLSID CLSID_Colour = {0x1643E180, 0x90F5, 0x11CE, {0x97, 0xD5, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};

// Registration of filters for intelligent connect and source probing
// (what the system registry holds on Windows).
constexpr DWORD MERIT_PREFERRED = 0x800000;
constexpr DWORD MERIT_NORMAL = 0x600000;
constexpr DWORD MERIT_UNLIKELY = 0x400000;
constexpr DWORD MERIT_DO_NOT_USE = 0x200000;

// A major type and subtype that a pin takes; a null pointer matches any.
struct REGPINTYPES {
  const GUID* clsMajorType;
  const GUID* clsMinorType;
};

enum class FilterRole {
  Transform,  // may be inserted between two pins by Connect
  Renderer,   // may end a chain built by Render
  Source,     // may be picked by AddSourceFilter
};

// Tells whether a source filter takes a file, from its path and its first
// bytes (`length` may be less than asked for, down to zero).
using FileProbe = bool (*)(LPCWSTR path, const BYTE* head, size_t length);

struct FilterRegistration {
  CLSID clsid;
  const WCHAR* name;  // the name the graph builder adds the filter under
  DWORD merit;
  FilterRole role;
  const REGPINTYPES* inputTypes;  // what its input pin takes (transforms, renderers)
  UINT inputTypeCount;
  FileProbe probe;  // sources only
};

// Registers a filter; filters of higher merit are tried first, equal merits
// in order of registration.
void RegisterFilter(const FilterRegistration& registration);

// Registers at load time from a filter's source file.
struct FilterRegistrationEntry {
  explicit FilterRegistrationEntry(const FilterRegistration& registration) { RegisterFilter(registration); }
};
