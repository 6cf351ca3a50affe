// What a Linux host installs in place of the Windows user interface. Tests
// use the same calls.
#pragma once

#include <platform/types.h>

// Answers a message box: returns IDOK, IDCANCEL, IDYES or IDNO.
using MessageBoxHandler = int (*)(HWND owner, const char* text, const char* caption, UINT type, void* context);

// Installs the handler with the context it is called with; null removes it.
void HostSetMessageBoxHandler(MessageBoxHandler handler, void* context);

// One compressor offered to a compressor chooser; its strings live as long
// as the chooser's call.
struct CompressorEntry {
  DWORD fccType;
  DWORD fccHandler;  // FOURCC_DIB for the uncompressed entry
  DWORD dwFlags;     // VIDCF_* of the compressor: what it can honour
  const WCHAR* szName;
  const WCHAR* szDescription;
  LONG lDefaultQuality;  // 0..10000, or -1 when the compressor does not tell
  LONG lDefaultKey;      // its default key-frame rate, 0 when it has none
};

// The chooser's answer. On entry it holds the record's earlier choice when
// it had one, else the uncompressed entry with -1 for quality and key rate;
// the chooser sets the handler of the chosen entry and the settings.
struct CompressorChoice {
  DWORD fccHandler;
  LONG lQ;         // 0..10000, or -1 for the compressor's default
  LONG lKey;       // a key frame every lKey frames, 0 for none but the first, -1 for the default
  LONG lDataRate;  // kilobytes per second, 0 for no limit
};

// Picks a compressor in place of the compressor dialog: title and flags
// (ICMF_CHOOSE_*) as the caller gave them, the input format (may be null),
// the entries in the order they would be listed. Returns nonzero with
// *choice filled, 0 to cancel.
using CompressorChooser = int (*)(HWND owner, const char* title, UINT flags, const BITMAPINFOHEADER* input,
                                  const CompressorEntry* entries, int count, CompressorChoice* choice, void* context);

// Installs the chooser with the context it is called with; null removes it,
// and the compressor dialog then counts as cancelled.
void HostSetCompressorChooser(CompressorChooser chooser, void* context);
