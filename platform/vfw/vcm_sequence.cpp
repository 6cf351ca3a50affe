// Sequential compression: the VCM drives a compressor frame by frame, picks
// the key frames and keeps the buffers in the caller's COMPVARS.
#include "vcm_message.h"

#include <platform/vcm.h>

#include <cstdlib>
#include <cstring>

namespace {

// Blocks that a COMPVARS holds carry their size in front of them, so that a
// compressor's answer can be checked against the buffer it was given.
constexpr size_t kBlockHeader = 16;

void* AllocateBlock(size_t size) {
  auto* base = static_cast<BYTE*>(std::calloc(1, kBlockHeader + size));
  if (!base) return nullptr;
  std::memcpy(base, &size, sizeof(size));
  return base + kBlockHeader;
}

size_t BlockSize(const void* block) {
  size_t size;
  std::memcpy(&size, static_cast<const BYTE*>(block) - kBlockHeader, sizeof(size));
  return size;
}

template <class T>
void FreeBlock(T*& block) {
  if (block) std::free(reinterpret_cast<BYTE*>(block) - kBlockHeader);
  block = nullptr;
}

// Header plus colour table, as far as a sane header declares them.
size_t FormatSize(const BITMAPINFOHEADER& header) {
  if (header.biSize < sizeof(BITMAPINFOHEADER) || header.biSize > 4096) return 0;
  DWORD colours = 0;
  if (header.biBitCount <= 8) colours = header.biClrUsed ? header.biClrUsed : 1u << header.biBitCount;
  if (colours > 256) return 0;
  return header.biSize + colours * sizeof(RGBQUAD);
}

bool SequenceRunning(const COMPVARS* pc) {
  return pc->lpBitsOut != nullptr;
}

void FreeSequenceBuffers(PCOMPVARS pc) {
  FreeBlock(pc->lpbiIn);
  FreeBlock(pc->lpBitsOut);
  FreeBlock(pc->lpBitsPrev);
}

// Everything Start needs from the compressor, with the buffers it sizes.
bool PrepareSequence(PCOMPVARS pc, const BITMAPINFO* in) {
  size_t inSize = FormatSize(in->bmiHeader);
  if (!inSize) return false;
  pc->lpbiIn = static_cast<LPBITMAPINFO>(AllocateBlock(inSize));
  if (!pc->lpbiIn) return false;
  std::memcpy(pc->lpbiIn, in, inSize);

  LRESULT outSize = ICSendMessage(pc->hic, ICM_COMPRESS_GET_FORMAT, MessageParam(in), 0);
  if (outSize < static_cast<LRESULT>(sizeof(BITMAPINFOHEADER)) || outSize > kMaxCompressedFormat) return false;
  FreeBlock(pc->lpbiOut);
  pc->lpbiOut = static_cast<LPBITMAPINFO>(AllocateBlock(static_cast<size_t>(outSize)));
  if (!pc->lpbiOut) return false;
  if (ICSendMessage(pc->hic, ICM_COMPRESS_GET_FORMAT, MessageParam(in), MessageParam(pc->lpbiOut)) != ICERR_OK)
    return false;

  LRESULT frameSize = ICSendMessage(pc->hic, ICM_COMPRESS_GET_SIZE, MessageParam(in), MessageParam(pc->lpbiOut));
  if (frameSize <= 0) return false;
  pc->lpBitsOut = AllocateBlock(static_cast<size_t>(frameSize));
  if (!pc->lpBitsOut) return false;

  // Compressors that have no use for the sequence's settings say so; that
  // is no reason to fail. The rate is the caller's to tell.
  ICCOMPRESSFRAMES frames{};
  frames.lpbiOutput = &pc->lpbiOut->bmiHeader;
  frames.lpbiInput = &pc->lpbiIn->bmiHeader;
  frames.lQuality = pc->lQ;
  frames.lDataRate = pc->lDataRate;
  frames.lKeyRate = pc->lKey;
  ICSendMessage(pc->hic, ICM_COMPRESS_FRAMES_INFO, MessageParam(&frames), sizeof(frames));

  return ICSendMessage(pc->hic, ICM_COMPRESS_BEGIN, MessageParam(pc->lpbiIn), MessageParam(pc->lpbiOut)) == ICERR_OK;
}

}  // namespace

BOOL ICSeqCompressFrameStart(PCOMPVARS pc, LPBITMAPINFO lpbiIn) {
  if (!pc || !lpbiIn || pc->cbSize != static_cast<LONG>(sizeof(COMPVARS)) || !pc->hic) return FALSE;
  // A sequence left running is ended rather than leaked.
  ICSeqCompressFrameEnd(pc);
  if (!PrepareSequence(pc, lpbiIn)) {
    FreeSequenceBuffers(pc);
    FreeBlock(pc->lpbiOut);
    return FALSE;
  }
  pc->lFrame = 0;
  pc->lKeyCount = 0;
  return TRUE;
}

LPVOID ICSeqCompressFrame(PCOMPVARS pc, UINT /*uiFlags*/, LPVOID lpBits, BOOL* pfKey, LONG* plSize) {
  if (!pc || !lpBits || !SequenceRunning(pc)) return nullptr;
  bool forceKey = pc->lFrame == 0 || (pc->lKey > 0 && pc->lKeyCount >= pc->lKey);
  DWORD ckid = 0;
  DWORD flags = 0;
  ICCOMPRESS c{};
  c.dwFlags = forceKey ? ICCOMPRESS_KEYFRAME : 0;
  c.lpbiOutput = &pc->lpbiOut->bmiHeader;
  c.lpOutput = pc->lpBitsOut;
  c.lpbiInput = &pc->lpbiIn->bmiHeader;
  c.lpInput = lpBits;
  c.lpckid = &ckid;
  c.lpdwFlags = &flags;
  c.lFrameNum = pc->lFrame;
  c.dwFrameSize = plSize && *plSize > 0 ? static_cast<DWORD>(*plSize) : 0;
  c.dwQuality = static_cast<DWORD>(pc->lQ);
  if (ICSendMessage(pc->hic, ICM_COMPRESS, MessageParam(&c), sizeof(c)) != ICERR_OK) return nullptr;
  DWORD size = pc->lpbiOut->bmiHeader.biSizeImage;
  // A compressor claiming more than its buffer holds has overrun it or lies.
  if (size > BlockSize(pc->lpBitsOut)) return nullptr;
  bool key = (flags & AVIIF_KEYFRAME) != 0;
  if (pfKey) *pfKey = key ? TRUE : FALSE;
  if (plSize) *plSize = static_cast<LONG>(size);
  ++pc->lFrame;
  pc->lKeyCount = key ? 1 : pc->lKeyCount + 1;
  return pc->lpBitsOut;
}

void ICSeqCompressFrameEnd(PCOMPVARS pc) {
  if (!pc || !SequenceRunning(pc)) return;
  ICSendMessage(pc->hic, ICM_COMPRESS_END, 0, 0);
  FreeSequenceBuffers(pc);
}

void ICCompressorFree(PCOMPVARS pc) {
  if (!pc) return;
  ICSeqCompressFrameEnd(pc);
  if (pc->hic) ICClose(pc->hic);
  pc->hic = nullptr;
  FreeBlock(pc->lpbiOut);
  pc->dwFlags &= ~ICMF_COMPVARS_VALID;
}
