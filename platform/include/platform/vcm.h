// The Video Compression Manager on Linux: compressors known by FOURCC and
// sequential compression.
#pragma once

#include <platform/com.h>

using HIC = struct HIC__*;

struct COMPVARS {
  LONG cbSize;
  DWORD dwFlags;
  HIC hic;
  DWORD fccType;
  DWORD fccHandler;
  LPBITMAPINFO lpbiIn;
  LPBITMAPINFO lpbiOut;
  LPVOID lpBitsOut;
  LPVOID lpBitsPrev;
  LONG lFrame;
  LONG lKey;
  LONG lDataRate;
  LONG lQ;
  LONG lKeyCount;
  LPVOID lpState;
  LONG cbState;
};
static_assert(sizeof(COMPVARS) == (sizeof(void*) == 4 ? 64 : 96));
static_assert(offsetof(COMPVARS, hic) == 8);
using PCOMPVARS = COMPVARS*;

struct ICINFO {
  DWORD dwSize;
  DWORD fccType;
  DWORD fccHandler;
  DWORD dwFlags;
  DWORD dwVersion;
  DWORD dwVersionICM;
  WCHAR szName[16];
  WCHAR szDescription[128];
  WCHAR szDriver[128];
};
static_assert(sizeof(ICINFO) == 568);
