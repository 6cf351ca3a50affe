#include "avi/avi_writer.h"

#include <tobrix/dbg.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numeric>

AviWriter g_aviWriters[kAviWriterCount];

namespace {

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

// Frames a second as the log shows them: a whole number, or a fraction.
void LogRate(int numerator, int denominator) {
  if (denominator == 1)
    dbg("%d", numerator);
  else
    dbg("%d/%d", numerator, denominator);
}

}  // namespace

AviWriter::~AviWriter() {
  ReleaseFile();
}

void AviWriter::ReleaseFile() {
  // A file whose stream never got its format holds nothing a reader can
  // use: it goes, rather than stay behind as a broken recording.
  const bool unfinished = pf && !streamReady;
  if (ps) {
    AVIStreamRelease(ps);
    ps = nullptr;
  }
  if (pf) {
    AVIFileRelease(pf);
    pf = nullptr;
  }
  if (unfinished) DeleteFileA(path.c_str());
  compressedStream = false;
  streamReady = false;
}

void AviWriter::EndSequence() {
  if (!sequenceRunning) return;
  ICSeqCompressFrameEnd(&compVars);
  sequenceRunning = false;
}

int AviWriter::Open(const char* filePath, int width, int height, int rateNumerator, int rateDenominator) {
  if (pf) ReleaseFile();
  // The compressor stays chosen, but a sequence of the previous file would
  // otherwise keep running (and holding its buffers) under the new one.
  EndSequence();
  if (!UsableFrameSize(width, height)) {
    dbg("error: invalid frame size %d x %d\n", width, height);
    return 0;
  }
  // The stream header keeps the rate as a fraction, rate over scale.
  if (rateNumerator <= 0 || rateDenominator <= 0) {
    dbg("error: invalid frame rate ");
    LogRate(rateNumerator, rateDenominator);
    dbg("\n");
    return 0;
  }
  const int common = std::gcd(rateNumerator, rateDenominator);
  rate = static_cast<DWORD>(rateNumerator / common);
  scale = static_cast<DWORD>(rateDenominator / common);
  DeleteFileA(filePath);
  const HRESULT hr = AVIFileOpenA(&pf, filePath, OF_CREATE | OF_WRITE, nullptr);
  if (FAILED(hr)) {
    pf = nullptr;
    dbg("error: failed to open %s for writing (", filePath);
    LogOpenFailure(hr);
    dbg(")\n");
    return 0;
  }
  path = filePath;
  SetupBMIHeader(&inputFormat.bmiHeader, width, height, 24, BI_RGB);
  dbg("video: %d x %d (%d bytes per frame) fps: ", width, height, static_cast<int>(inputFormat.bmiHeader.biSizeImage));
  LogRate(static_cast<int>(rate), static_cast<int>(scale));
  dbg(" (bi_rgb: %d)\n", 0);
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

std::vector<BYTE> AviWriter::StreamFormat() const {
  if (!Compressed()) {
    const auto* bytes = reinterpret_cast<const BYTE*>(&inputFormat);
    return std::vector<BYTE>(bytes, bytes + sizeof(inputFormat));
  }
  // An error code read as unsigned is larger than any block.
  if (static_cast<DWORD>(OutputFormatSize()) > static_cast<DWORD>(kMaxCompressedFormat)) {
    dbg("Compressed format structure too small (%d, need: %d)\n", static_cast<int>(kMaxCompressedFormat),
        static_cast<int>(OutputFormatSize()));
    return {};
  }
  // The block goes to the file as long as the compressor says its format
  // is: readers take the bytes behind the header as codec data, and the
  // lossless codecs keep their tables there.
  const LRESULT size = OutputFormatSize();
  std::vector<BYTE> block;
  if (size >= static_cast<LRESULT>(sizeof(BITMAPINFOHEADER))) block.resize(static_cast<size_t>(size));
  if (block.empty() || ICSendMessage(compVars.hic, ICM_COMPRESS_GET_FORMAT, reinterpret_cast<DWORD_PTR>(&inputFormat),
                                     reinterpret_cast<DWORD_PTR>(block.data())) != ICERR_OK) {
    dbg("Error retrieving compressed format\n");
    return {};
  }
  return block;
}

bool AviWriter::StartSequence(const std::vector<BYTE>& format) {
  BITMAPINFOHEADER output;
  std::memcpy(&output, format.data(), sizeof(output));
  // The rate goes into the bitstream of codecs that keep time themselves;
  // a compressor with no use for it says so, which is no failure.
  ICCOMPRESSFRAMES frames = {};
  frames.lpbiOutput = &output;
  frames.lpbiInput = const_cast<BITMAPINFOHEADER*>(&inputFormat.bmiHeader);
  frames.lQuality = compVars.lQ;
  frames.lDataRate = compVars.lDataRate;
  frames.lKeyRate = compVars.lKey;
  frames.dwRate = rate;
  frames.dwScale = scale;
  ICSendMessage(compVars.hic, ICM_COMPRESS_FRAMES_INFO, reinterpret_cast<DWORD_PTR>(&frames), sizeof(frames));

  dbg("Initializing compressor...\n");
  LogSettings();
  dbg(" bpp: %d\n", static_cast<int>(output.biBitCount));
  DumpBIH(&inputFormat.bmiHeader);
  if (!ICSeqCompressFrameStart(&compVars, &inputFormat)) {
    dbg("error: sequence compress frame start failed\n");
    return false;
  }
  sequenceRunning = true;
  return true;
}

// The stream is created only once its format is known and its compressor
// runs: a refused set-up leaves the writer open without a stream, ready for
// another choice, and never a stream without a format in the file.
int AviWriter::InitStream() {
  if (!pf || ps) return 0;
  // After AviClose or a cancelled choice the writer still counts as
  // compressed but holds no compressor to ask.
  if (Compressed() && !compVars.hic) {
    dbg("error: no compressor open, choose one before AviInit\n");
    return 0;
  }
  const std::vector<BYTE> format = StreamFormat();
  if (format.empty()) return 0;
  if (Compressed() && !StartSequence(format)) return 0;

  AVISTREAMINFOA info = {};
  info.fccType = streamtypeVIDEO;
  info.fccHandler = Compressed() ? compVars.fccHandler : 0;
  info.dwScale = scale;
  info.dwRate = rate;
  info.dwQuality = Compressed() ? static_cast<DWORD>(compVars.lQ) : 9999;
  info.dwSuggestedBufferSize = inputFormat.bmiHeader.biSizeImage;
  SetRect(&info.rcFrame, 0, 0, inputFormat.bmiHeader.biWidth, inputFormat.bmiHeader.biHeight);
  if (FAILED(AVIFileCreateStreamA(pf, &ps, &info))) {
    ps = nullptr;
    dbg("error: failed to create stream\n");
    EndSequence();
    ReleaseFile();
    return 0;
  }
  if (FAILED(AVIStreamSetFormat(ps, 0, const_cast<BYTE*>(format.data()), static_cast<LONG>(format.size())))) {
    dbg("error: failed to set stream format\n");
    EndSequence();
    ReleaseFile();
    return 0;
  }
  compressedStream = Compressed();
  streamReady = true;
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

int AviWriter::AddDropFrames(int count) {
  if (!pf || !ps) {
    dbg("NULL pf or ps...\n");
    return 0;
  }
  if (count < 0) return 0;
  for (int i = 0; i < count; ++i) {
    if (FAILED(AVIStreamWrite(ps, framesWritten, 1, nullptr, 0, 0, nullptr, nullptr))) {
      dbg("Error writing frame\n");
      return 0;
    }
    ++framesWritten;
  }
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
