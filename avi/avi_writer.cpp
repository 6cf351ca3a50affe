#include "avi/avi_writer.h"

#include <tobrix/dbg.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

AviWriter g_aviWriters[kAviWriterCount];

namespace {

// Room for the stream's format block: a bitmap header and one colour entry.
constexpr LONG kFormatBlockSize = sizeof(BITMAPINFO);

// The size limit handed to the compressor with every frame.
constexpr LONG kCompressedFrameLimit = 999999;

void LogOpenFailure(HRESULT hr) {
  switch (hr) {
    case REGDB_E_CLASSNOTREG:
      dbg("class not reg");
      break;
    case AVIERR_BADFORMAT:
      dbg("bad format");
      break;
    case AVIERR_MEMORY:
      dbg("memory");
      break;
    case AVIERR_FILEREAD:
      dbg("file read");
      break;
    case AVIERR_FILEOPEN:
      dbg("file open");
      break;
    default:
      dbg("misc - %x", static_cast<unsigned>(hr));
  }
}

// A frame must fit the LONG sizes of AVIStreamWrite.
bool UsableFrameSize(int width, int height) {
  if (width <= 0 || height == 0) return false;
  const uint64_t stride = (uint64_t{24} * static_cast<uint64_t>(width) + 31) / 32 * 4;
  return stride * static_cast<uint64_t>(std::llabs(height)) <= INT32_MAX;
}

}  // namespace

AviWriter::~AviWriter() {
  ReleaseFile();
}

void AviWriter::ReleaseFile() {
  if (ps) {
    AVIStreamRelease(ps);
    ps = nullptr;
  }
  if (pf) {
    AVIFileRelease(pf);
    pf = nullptr;
  }
  compressedStream = false;
}

void AviWriter::EndSequence() {
  if (!sequenceRunning) return;
  ICSeqCompressFrameEnd(&compVars);
  sequenceRunning = false;
}

int AviWriter::Open(const char* path, int width, int height, int framesPerSecond) {
  if (pf) ReleaseFile();
  // The compressor stays chosen, but a sequence of the previous file would
  // otherwise keep running (and holding its buffers) under the new one.
  EndSequence();
  if (!UsableFrameSize(width, height)) {
    dbg("error: invalid frame size %d x %d\n", width, height);
    return 0;
  }
  // The stream header keeps the rate as frames a second over a scale of 1.
  if (framesPerSecond <= 0) {
    dbg("error: invalid frame rate %d\n", framesPerSecond);
    return 0;
  }
  DeleteFileA(path);
  fps = framesPerSecond;
  const HRESULT hr = AVIFileOpenA(&pf, path, OF_CREATE | OF_WRITE, nullptr);
  if (FAILED(hr)) {
    pf = nullptr;
    dbg("error: failed to open %s for writing (", path);
    LogOpenFailure(hr);
    dbg(")\n");
    return 0;
  }
  SetupBMIHeader(&inputFormat.bmiHeader, width, height, 24, BI_RGB);
  dbg("video: %d x %d (%d bytes per frame) fps: %d (bi_rgb: %d)\n", width, height,
      static_cast<int>(inputFormat.bmiHeader.biSizeImage), fps, 0);
  framesWritten = 0;
  return 1;
}

void AviWriter::LogSettings() const {
  dbg(" fcc type: ");
  DumpFCC(compVars.fccType);
  dbg("\n fcc handler: ");
  DumpFCC(compVars.fccHandler);
  dbg("\n hic: %x\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(compVars.hic)));
  dbg(" lq: %d  lkeys: %d\n", static_cast<int>(compVars.lQ), static_cast<int>(compVars.lKey));
}

LRESULT AviWriter::OutputFormatSize() const {
  return ICSendMessage(compVars.hic, ICM_COMPRESS_GET_FORMAT, reinterpret_cast<DWORD_PTR>(&inputFormat), 0);
}

int AviWriter::InitStream() {
  if (!pf || ps) return 0;
  // After AviClose or a cancelled choice the writer still counts as
  // compressed but holds no compressor to ask.
  if (Compressed() && !compVars.hic) {
    dbg("error: no compressor open, choose one before AviInit\n");
    return 0;
  }

  AVISTREAMINFOA info = {};
  info.fccType = streamtypeVIDEO;
  info.fccHandler = Compressed() ? compVars.fccHandler : 0;
  info.dwScale = 1;
  info.dwRate = static_cast<DWORD>(fps);
  info.dwQuality = Compressed() ? static_cast<DWORD>(compVars.lQ) : 9999;
  info.dwSuggestedBufferSize = inputFormat.bmiHeader.biSizeImage;
  SetRect(&info.rcFrame, 0, 0, inputFormat.bmiHeader.biWidth, inputFormat.bmiHeader.biHeight);
  if (FAILED(AVIFileCreateStreamA(pf, &ps, &info))) {
    ps = nullptr;
    dbg("error: failed to create stream\n");
    AVIFileRelease(pf);
    pf = nullptr;
    return 0;
  }
  compressedStream = Compressed();

  BYTE block[kFormatBlockSize] = {};
  LONG blockSize = kFormatBlockSize;
  if (Compressed()) {
    // An error code read as unsigned is larger than any block.
    if (static_cast<DWORD>(OutputFormatSize()) > static_cast<DWORD>(kFormatBlockSize)) {
      dbg("Compressed format structure too small (%d, need: %d)\n", static_cast<int>(kFormatBlockSize),
          static_cast<int>(OutputFormatSize()));
      return 0;
    }
    // The block goes to the file as long as the compressor says its format
    // is: readers take bytes behind the header as codec data.
    blockSize = static_cast<LONG>(OutputFormatSize());
    if (blockSize < static_cast<LONG>(sizeof(BITMAPINFOHEADER)) ||
        ICSendMessage(compVars.hic, ICM_COMPRESS_GET_FORMAT, reinterpret_cast<DWORD_PTR>(&inputFormat),
                      reinterpret_cast<DWORD_PTR>(block)) != ICERR_OK) {
      dbg("Error retrieving compressed format\n");
      return 0;
    }
  } else {
    std::memcpy(block, &inputFormat, sizeof(block));
  }

  if (FAILED(AVIStreamSetFormat(ps, 0, block, blockSize))) {
    dbg("error: failed to set stream format\n");
    ReleaseFile();
    return 0;
  }
  if (!Compressed()) return 1;

  BITMAPINFOHEADER output;
  std::memcpy(&output, block, sizeof(output));
  dbg("Initializing compressor...\n");
  LogSettings();
  dbg(" bpp: %d\n", static_cast<int>(output.biBitCount));
  DumpBIH(&inputFormat.bmiHeader);
  if (!ICSeqCompressFrameStart(&compVars, &inputFormat)) {
    dbg("error: sequence compress frame start failed\n");
    return 0;
  }
  sequenceRunning = true;
  return 1;
}

int AviWriter::AddFrame(unsigned char* pixels, size_t bufferSize) {
  if (!pf || !ps) {
    dbg("NULL pf or ps...\n");
    return 0;
  }
  const DWORD imageSize = inputFormat.bmiHeader.biSizeImage;
  if (pixels && bufferSize < imageSize) {
    dbg("error: frame buffer too small (%u bytes, need: %u)\n", static_cast<unsigned>(bufferSize), imageSize);
    return 0;
  }

  void* data = pixels;
  LONG size = static_cast<LONG>(imageSize);
  BOOL key = TRUE;
  if (compressedStream) {
    if (!sequenceRunning) {
      dbg("error: compressor not started, frame %d refused\n", framesWritten);
      return 0;
    }
    size = kCompressedFrameLimit;
    data = ICSeqCompressFrame(&compVars, 0, pixels, &key, &size);
    if (!data) {
      dbg("Failed to compress frame (ptr: %p  num: %d)\n", static_cast<void*>(pixels), framesWritten);
      return 0;
    }
  }
  if (!data) {
    dbg("error: Failed to compress frame %d for avi rendering\n", framesWritten);
    return 0;
  }

  if (FAILED(AVIStreamWrite(ps, framesWritten, 1, data, size, key ? AVIIF_KEYFRAME : 0, nullptr, nullptr))) {
    // The frame is not in the file; the next one takes its position.
    dbg("Error writing frame\n");
    return 0;
  }
  ++framesWritten;
  return 1;
}

int AviWriter::Close() {
  if (Compressed()) {
    ICSeqCompressFrameEnd(&compVars);
    ICCompressorFree(&compVars);
  }
  sequenceRunning = false;
  ReleaseFile();
  return 1;
}
