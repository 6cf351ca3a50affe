/*
 * Puts the AVIFile C interface in front of the reader, writer, stream and frame classes.
 * AVIFileOpenA picks the class from the mode bits, and later calls forward to the object it handed
 * out. Apart from AVIStreamGetFrameOpen, which passes its arguments straight on, calls on a handle
 * test it for null first and answer with an error code, -1, 0 or null. The init count is the only
 * state kept here, and opening a file does not consult it.
 */
#include <platform/avifile.h>

#include "avi_frame_reader.h"
#include "avi_read_file.h"
#include "avi_write_file.h"

#include <algorithm>
#include <atomic>
#include <climits>

namespace {
// Calls of AVIFileInit not yet matched by AVIFileExit; it stays at zero when exits outnumber
// inits.
std::atomic<int> g_initCount{0};
}

void AVIFileInit() {
  ++g_initCount;
}

void AVIFileExit() {
  // A plain decrement could go below zero. A failed compare_exchange_weak reloads count, so a
  // thread that loses the race for the last 1 rereads 0 and stops.
  int count = g_initCount.load();
  while (count > 0 && !g_initCount.compare_exchange_weak(count, count - 1)) {
  }
}

HRESULT AVIFileOpenA(PAVIFILE* file, LPCSTR path, UINT mode, CLSID* handler) {
  // Checked first because it is written next: clearing it here leaves the caller a null handle on
  // the early returns below.
  if (!file) return AVIERR_BADPARAM;
  *file = nullptr;
  if (!path) return AVIERR_BADPARAM;
  // Only the built-in handler exists.
  if (handler && !(*handler == GUID_NULL)) return REGDB_E_CLASSNOTREG;
  // Tested before the write bits, so OF_CREATE | OF_WRITE makes a new file while OF_WRITE alone is
  // refused.
  if (mode & OF_CREATE) {
    avifile::AviWriteFile* created = nullptr;
    HRESULT hr = avifile::AviWriteFile::Create(path, &created);
    *file = created;
    return hr;
  }
  // Editing an existing file in place is not supported.
  if (mode & (OF_WRITE | OF_READWRITE)) return AVIERR_UNSUPPORTED;
  avifile::AviReadFile* opened = nullptr;
  HRESULT hr = avifile::AviReadFile::Open(path, &opened);
  *file = opened;
  return hr;
}

HRESULT AVIFileInfoA(PAVIFILE file, AVIFILEINFOA* info, LONG size) {
  return file ? file->Info(info, size) : AVIERR_BADPARAM;
}

HRESULT AVIFileGetStream(PAVIFILE file, PAVISTREAM* stream, DWORD fccType, LONG index) {
  if (!file) {
    if (stream) *stream = nullptr;
    return AVIERR_BADPARAM;
  }
  return file->GetStream(stream, fccType, index);
}

HRESULT AVIFileCreateStreamA(PAVIFILE file, PAVISTREAM* stream, AVISTREAMINFOA* info) {
  if (!file) {
    if (stream) *stream = nullptr;
    return AVIERR_BADPARAM;
  }
  return file->CreateStream(stream, info);
}

ULONG AVIFileRelease(PAVIFILE file) {
  return file ? file->Release() : 0;
}

HRESULT AVIStreamInfoA(PAVISTREAM stream, AVISTREAMINFOA* info, LONG size) {
  return stream ? stream->Info(info, size) : AVIERR_BADPARAM;
}

// Start and length are DWORDs in the stream header and LONG positions here:
// values past what a LONG holds end at its largest, never turn negative.
LONG AVIStreamStart(PAVISTREAM stream) {
  AVISTREAMINFOA info{};
  if (!stream || FAILED(stream->Info(&info, sizeof(info)))) return -1;
  // A start of 0x80000000 gives 2147483647 here, which leaves -1 to mean failure.
  return static_cast<LONG>(std::min<DWORD>(info.dwStart, INT32_MAX));
}

LONG AVIStreamLength(PAVISTREAM stream) {
  AVISTREAMINFOA info{};
  if (!stream || FAILED(stream->Info(&info, sizeof(info)))) return -1;
  return static_cast<LONG>(std::min<DWORD>(info.dwLength, INT32_MAX));
}

HRESULT AVIStreamReadFormat(PAVISTREAM stream, LONG position, LPVOID format, LONG* formatSize) {
  return stream ? stream->ReadFormat(position, format, formatSize) : AVIERR_BADPARAM;
}

HRESULT AVIStreamSetFormat(PAVISTREAM stream, LONG position, LPVOID format, LONG formatSize) {
  return stream ? stream->SetFormat(position, format, formatSize) : AVIERR_BADPARAM;
}

HRESULT AVIStreamRead(PAVISTREAM stream, LONG start, LONG samples, LPVOID buffer, LONG bufferSize, LONG* bytesRead,
                      LONG* samplesRead) {
  return stream ? stream->Read(start, samples, buffer, bufferSize, bytesRead, samplesRead) : AVIERR_BADPARAM;
}

HRESULT AVIStreamWrite(PAVISTREAM stream, LONG start, LONG samples, LPVOID buffer, LONG bufferSize, DWORD flags,
                       LONG* samplesWritten, LONG* bytesWritten) {
  return stream ? stream->Write(start, samples, buffer, bufferSize, flags, samplesWritten, bytesWritten)
                : AVIERR_BADPARAM;
}

LONG AVIStreamFindSample(PAVISTREAM stream, LONG position, LONG flags) {
  return stream ? stream->FindSample(position, flags) : -1;
}

BOOL AVIStreamIsKeyFrame(PAVISTREAM stream, LONG position) {
  // The backward search includes its starting position, so it ends there only on a key frame: with
  // keys at 0 and 10, position 7 finds 0 and is none. Negative positions are ruled out first, as a
  // failed search answers -1 and would match position -1.
  return position >= 0 && AVIStreamFindSample(stream, position, FIND_PREV | FIND_KEY) == position;
}

// Nothing lies before the first position or after the last.
LONG AVIStreamPrevKeyFrame(PAVISTREAM stream, LONG position) {
  // Starting one earlier keeps the search from finding the current frame again; at INT32_MIN that
  // subtraction would overflow.
  return position > INT32_MIN ? AVIStreamFindSample(stream, position - 1, FIND_PREV | FIND_KEY) : -1;
}

LONG AVIStreamNextKeyFrame(PAVISTREAM stream, LONG position) {
  return position < INT32_MAX ? AVIStreamFindSample(stream, position + 1, FIND_NEXT | FIND_KEY) : -1;
}

ULONG AVIStreamRelease(PAVISTREAM stream) {
  return stream ? stream->Release() : 0;
}

PGETFRAME AVIStreamGetFrameOpen(PAVISTREAM stream, LPBITMAPINFOHEADER wanted) {
  return avifile::AviFrameReader::Open(stream, wanted);
}

LPVOID AVIStreamGetFrame(PGETFRAME getFrame, LONG position) {
  return getFrame ? getFrame->GetFrame(position) : nullptr;
}

HRESULT AVIStreamGetFrameClose(PGETFRAME getFrame) {
  if (!getFrame) return E_POINTER;
  getFrame->Release();
  return S_OK;
}
