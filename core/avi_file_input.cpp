#include "core/avi_file_input.h"

#include "core/avi_stream_format.h"
#include "core/library_state.h"
#include "core/stream_control.h"
#include "core/stream_frame_buffer.h"
#include "graph/video_graph.h"

#include <tobrix/dbg.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace {

constexpr UINT kReadMode = OF_READ | OF_SHARE_DENY_WRITE;

// The format block is built once per open file, before the first frame is
// read, so that a stream without a known format hands out no frame.
bool HasFormatBlock(StreamData& stream) {
  FrameData& frame = stream.aviFrame;
  if (frame.pFormat) return true;
  auto* format = static_cast<VIDEOINFOHEADER*>(std::calloc(1, sizeof(VIDEOINFOHEADER)));
  if (!format) return false;
  if (!FillAviStreamFormat(stream, format)) {
    std::free(format);
    return false;
  }
  frame.pFormat = format;
  return true;
}

// What a consumer is told of a frame is what it gets: the reader's picture
// has the format's size and at least its bytes.
bool FrameFitsFormat(const BITMAPINFOHEADER& frame, const BITMAPINFOHEADER& format) {
  return frame.biWidth == format.biWidth && std::abs(frame.biHeight) == format.biHeight &&
         frame.biBitCount == format.biBitCount && frame.biSizeImage >= format.biSizeImage;
}

}  // namespace

bool IsAviFileStream(StreamData& stream) {
  std::lock_guard input(stream.aviInputLock);
  return stream.pAviFile && stream.pAviStream;
}

bool OpenAviFrameReader(StreamData& stream) {
  std::lock_guard input(stream.aviInputLock);
  // The consumer may still be reading the picture in the old reader's output.
  if (stream.pGetFrame) stream.retiredReaders.push_back(stream.pGetFrame);
  stream.pGetFrame = AVIStreamGetFrameOpen(stream.pAviStream, nullptr);
  return stream.pGetFrame != nullptr;
}

void ReleaseRetiredAviFrames(StreamData& stream) {
  if (stream.aviFrameHolds > 0) return;
  for (PGETFRAME reader : stream.retiredReaders) AVIStreamGetFrameClose(reader);
  stream.retiredReaders.clear();
  for (VIDEOINFOHEADER* format : stream.retiredFormats) std::free(format);
  stream.retiredFormats.clear();
}

std::optional<FrameData*> ReadAviFrame(StreamData& stream, FrameData* copy) {
  std::lock_guard input(stream.aviInputLock);
  if (!stream.pAviFile) return std::nullopt;
  // The frame read before this one need not stay readable any longer.
  ReleaseRetiredAviFrames(stream);
  FrameData& frame = stream.aviFrame;
  if (!stream.pGetFrame) {
    dbg("warning - no frame reader for stream %d\n", frame.iSource);
    return nullptr;
  }
  if (!HasFormatBlock(stream)) return nullptr;
  auto counter = FrameCounter(stream);
  int64_t position = counter.load();
  BITMAPINFOHEADER* header = nullptr;
  // Frame positions are 32-bit: the counter's low half.
  for (;;) {
    header = static_cast<BITMAPINFOHEADER*>(AVIStreamGetFrame(stream.pGetFrame, static_cast<LONG>(position)));
    if (header && FrameFitsFormat(*header, frame.pFormat->bmiHeader)) break;
    // Past the stream's length a frame may be still to come.
    if (position >= stream.duration) return nullptr;
    // A frame the decoder refuses, or one of another size than the stream's,
    // would otherwise hold the stream there for good.
    if (header)
      dbg("warning - frame %d of avi stream %d does not match its format\n", static_cast<int>(position), frame.iSource);
    else
      dbg("Frame %I64d of stream %d cannot be read; skipped\n", position, frame.iSource);
    counter.store(++position);
  }
  const int64_t next = position < stream.duration ? position + 1 : position;
  counter.store(next);
  frame.pImage = reinterpret_cast<uint8_t*>(header) + header->biSize;
  frame.timeStamp = 0;
  frame.frameNumber = next;
  if (!copy) return &frame;
  *copy = frame;
  return copy;
}

AviFrameHold::AviFrameHold(int iSource) : iSource_(iSource) {
  StreamData& stream = g_streams[iSource];
  std::lock_guard input(stream.aviInputLock);
  ++stream.aviFrameHolds;
}

AviFrameHold::~AviFrameHold() {
  StreamData& stream = g_streams[iSource_];
  std::lock_guard input(stream.aviInputLock);
  --stream.aviFrameHolds;
  ReleaseRetiredAviFrames(stream);
}

FrameData* AviFrameHold::GetImage() {
  return ReadAviFrame(g_streams[iSource_], &frame_).value_or(nullptr);
}

bool MoveAviFileStream(StreamData& stream, int64_t position) {
  std::lock_guard input(stream.aviInputLock);
  if (!stream.pAviFile) return false;
  FrameCounter(stream).store(position);
  return true;
}

TOBRIX_API int InitVideo2(int iSource, char const* path, int userValue) {
  if (!IsStreamIndex(iSource) || !path || !g_pGraph) return 0;
  dbg("InitVideo2 (%s) - iSource: %d\n", path, iSource);
  auto serial = SerialStreamControl();
  if (RefusedWhilePlaying("InitVideo2", iSource)) return 0;
  CloseAviInput(iSource);
  PAVIFILE file = nullptr;
  if (FAILED(AVIFileOpenA(&file, path, kReadMode, nullptr))) {
    dbg("Failed to open avi file (%s)\n", path);
    return 0;
  }
  AVIFILEINFOA info = {};
  if (FAILED(AVIFileInfoA(file, &info, sizeof(info)))) {
    dbg("Failed to retrieve file info for avi (%s)\n", path);
    AVIFileRelease(file);
    return 0;
  }
  PAVISTREAM video = nullptr;
  if (FAILED(AVIFileGetStream(file, &video, streamtypeVIDEO, 0))) {
    dbg("Failed to retreive video stream from avi file (%s)\n", path);
    AVIFileRelease(file);
    return 0;
  }
  LONG width = 0, height = 0;
  if (!AviPictureSize(video, ("file (" + std::string(path) + ")").c_str(), &width, &height)) {
    AVIStreamRelease(video);
    AVIFileRelease(file);
    return 0;
  }
  // A chain that an earlier InitVideo built for this index would go on
  // delivering frames into this stream's counter once the graph runs.
  g_pGraph->RemoveStream(iSource);
  StreamData& stream = g_streams[iSource];
  stream.lastTimeStamp = 0;
  stream.inUse = 1;
  stream.live = 0;
  stream.network = 0;
  RetireFrameBuffer(stream);
  {
    std::lock_guard input(stream.aviInputLock);
    FrameCounter(stream).store(0);
    stream.duration = AVIStreamLength(video);
    stream.pAviFile = file;
    stream.pAviStream = video;
    stream.aviFrame.userValue = userValue;
    stream.aviFrame.iSource = iSource;
  }
  dbg("duration = %I64d\n", stream.duration);
  return 1;
}
