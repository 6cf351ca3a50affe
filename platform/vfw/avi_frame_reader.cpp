#include "avi_frame_reader.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace avifile {
namespace {

constexpr int64_t kMaxSide = 32768;
constexpr int64_t kMaxPixels = int64_t{1} << 26;
constexpr LONG kMaxFormatSize = 1 << 20;
// Packets a decoder may take after a picture's own before it gives the
// picture: one for each further frame thread (16 threads at most) and up to
// 16 that reordering holds back.
constexpr int kMaxDecoderDelay = 32;

}  // namespace

AviFrameReader::AviFrameReader(IAVIStream* stream) : stream_(stream) {
  stream_->AddRef();
}

AviFrameReader::~AviFrameReader() {
  ahead_.reset();
  decoder_.reset();
  stream_->Release();
}

AviFrameReader* AviFrameReader::Open(IAVIStream* stream, const BITMAPINFOHEADER* wanted) try {
  AVISTREAMINFOA info{};
  if (!stream || FAILED(stream->Info(&info, sizeof(info))) || info.fccType != streamtypeVIDEO) return nullptr;
  LONG formatSize = 0;
  if (FAILED(stream->ReadFormat(0, nullptr, &formatSize)) || formatSize < LONG(sizeof(BITMAPINFOHEADER)) ||
      formatSize > kMaxFormatSize)
    return nullptr;
  std::vector<BYTE> format(static_cast<size_t>(formatSize));
  if (FAILED(stream->ReadFormat(0, format.data(), &formatSize)) || formatSize != LONG(format.size())) return nullptr;
  BITMAPINFOHEADER source;
  std::memcpy(&source, format.data(), sizeof(source));
  const int64_t width = source.biWidth;
  const int64_t height = source.biHeight < 0 ? -int64_t{source.biHeight} : source.biHeight;
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || width * height > kMaxPixels)
    return nullptr;

  int outBitCount = 24;
  bool outTopDown = false;
  if (wanted) {
    const int64_t wantedHeight = wanted->biHeight < 0 ? -int64_t{wanted->biHeight} : wanted->biHeight;
    if (wanted->biCompression != BI_RGB || (wanted->biBitCount != 24 && wanted->biBitCount != 32) ||
        wanted->biWidth != width || wantedHeight != height)
      return nullptr;
    outBitCount = wanted->biBitCount;
    outTopDown = wanted->biHeight < 0;
  }

  std::unique_ptr<AviFrameReader, void (*)(AviFrameReader*)> reader(new AviFrameReader(stream),
                                                                     [](AviFrameReader* r) { r->Release(); });
  if (!reader->converter_.Init(source, format.data(), format.size())) {
    reader->decoder_ = VideoDecoder::Create(source, format.data(), format.size(), info.fccHandler);
    if (!reader->decoder_) return nullptr;
  }
  reader->start_ = static_cast<LONG>(std::min<DWORD>(info.dwStart, INT32_MAX));
  reader->end_ = static_cast<LONG>(std::min<int64_t>(int64_t{reader->start_} + info.dwLength, INT32_MAX));
  reader->width_ = static_cast<int>(width);
  reader->height_ = static_cast<int>(height);
  reader->outBitCount_ = outBitCount;
  reader->outTopDown_ = outTopDown;
  if (reader->decoder_ && reader->decoder_->Reorders()) reader->LearnReorderDelay();

  const size_t imageSize = DibStride(width, outBitCount) * static_cast<size_t>(height);
  BITMAPINFOHEADER& out = reader->outputHeader_;
  out.biSize = sizeof(BITMAPINFOHEADER);
  out.biWidth = static_cast<LONG>(width);
  out.biHeight = static_cast<LONG>(outTopDown ? -height : height);
  out.biPlanes = 1;
  out.biBitCount = static_cast<WORD>(outBitCount);
  out.biCompression = BI_RGB;
  out.biSizeImage = static_cast<DWORD>(imageSize);
  return reader.release();
} catch (const std::bad_alloc&) {
  return nullptr;
}

LPVOID AviFrameReader::GetFrame(LONG position) try {
  if (position < start_ || position >= end_) return nullptr;
  const LONG frame = ShownFrame(position);
  if (frame < 0) return nullptr;
  if (frame != shown_) {
    const LONG previous = shown_;
    shown_ = -1;
    if (decoder_) ++statistics_.fetches;
    if (!(decoder_ ? DecodeInOrder(frame, previous) : ReadUncompressed(frame))) return nullptr;
    shown_ = frame;
  }
  return output_.data();
} catch (const std::bad_alloc&) {
  return nullptr;
}

LONG AviFrameReader::ShownFrame(LONG position) {
  if (reorderDelay_ == 0) return LastWithData(position);
  const LONG released = LastWithData(static_cast<LONG>(std::min<int64_t>(int64_t{position} + releaseShift_, end_ - 1)));
  if (released < 0) return -1;
  if (released < lastData_) return released - releaseShift_;
  // The last pictures come out as the decoder drains, at the positions
  // after the last chunk's picture.
  return static_cast<LONG>(std::min<int64_t>(position, int64_t{lastData_} - releaseShift_ + reorderDelay_));
}

LONG AviFrameReader::LastWithData(LONG position) {
  LONG found = -1;
  for (LONG p = position; p >= start_; --p) {
    // Reading on through a run of empty chunks continues the last search.
    if (p == lastAsked_ && p != position) {
      found = lastFound_;
      break;
    }
    LONG bytes = 0;
    if (FAILED(stream_->Read(p, 1, nullptr, 0, &bytes, nullptr))) break;
    if (bytes > 0) {
      found = p;
      break;
    }
  }
  lastAsked_ = position;
  lastFound_ = found;
  return found;
}

// The output costs memory only once a frame is there to fill it: a file
// that declares a large picture but holds none costs nothing.
void AviFrameReader::PrepareOutput() {
  if (!output_.empty()) return;
  output_.assign(sizeof(BITMAPINFOHEADER) + outputHeader_.biSizeImage, 0);
  std::memcpy(output_.data(), &outputHeader_, sizeof(outputHeader_));
}

bool AviFrameReader::ReadChunk(LONG position, std::vector<BYTE>* into, size_t padding) {
  LONG bytes = 0;
  if (FAILED(stream_->Read(position, 1, nullptr, 0, &bytes, nullptr)) || bytes <= 0) return false;
  into->resize(static_cast<size_t>(bytes) + padding);
  std::fill(into->end() - static_cast<std::ptrdiff_t>(padding), into->end(), BYTE{0});
  return SUCCEEDED(stream_->Read(position, 1, into->data(), bytes, &bytes, nullptr)) &&
         static_cast<size_t>(bytes) + padding == into->size();
}

bool AviFrameReader::ReadUncompressed(LONG position) {
  const size_t frameSize = converter_.FrameSize();
  LONG bytes = 0;
  if (FAILED(stream_->Read(position, 1, nullptr, 0, &bytes, nullptr)) || static_cast<size_t>(bytes) < frameSize)
    return false;
  PrepareOutput();
  // A chunk of exactly one frame goes straight into the output.
  if (converter_.IsDirect(outBitCount_, outTopDown_) && static_cast<size_t>(bytes) == frameSize)
    return SUCCEEDED(stream_->Read(position, 1, Bits(), bytes, &bytes, nullptr)) &&
           static_cast<size_t>(bytes) == frameSize;
  if (!ReadChunk(position, &chunk_, 0) || chunk_.size() < frameSize) return false;
  converter_.Convert(chunk_.data(), Bits(), outBitCount_, outTopDown_);
  return true;
}

// A stream with B-frames can have pictures coded behind a key frame that
// show before it (an open GOP), decodable only with the GOP before. Where the
// key frame cannot tell that it opens a closed group, the decoder starts one
// key frame earlier, and the first picture that comes from the key frame's
// packet or later is the key frame's position: every picture shown before
// it was coded before it.
void AviFrameReader::Restart(LONG keyFrame) {
  decoder_->Flush();
  drained_ = false;
  anchorKey_ = keyFrame;
  anchored_ = false;
  lastDecoded_ = -1;
  nextToSend_ = keyFrame;
  if (decoder_->Reorders() && keyFrame > start_ && !StartsClosedGroup(keyFrame)) {
    const LONG earlier = stream_->FindSample(keyFrame - 1, FIND_PREV | FIND_KEY);
    if (earlier >= 0) nextToSend_ = earlier;
  }
}

bool AviFrameReader::StartsClosedGroup(LONG keyFrame) {
  return ReadChunk(keyFrame, &chunk_, VideoDecoder::kPadding) &&
         decoder_->StartsClosedGroup(chunk_.data(), chunk_.size() - VideoDecoder::kPadding);
}

// The position of a picture that the decoder gave, from the packet position
// it came with, or -1 while it is one to skip. Pictures counted from the
// anchor take the positions that hold data in turn: an empty chunk gave the
// decoder nothing, so no picture of its own comes for it.
//
// Where chunks are missing from a stream that reorders, the positions go by
// the chunk that makes the decoder give a picture out, as FFmpeg's
// timestamps do: the picture lies as far behind that chunk as the stream's
// first picture lies behind the chunk that released it. A picture of a
// frame after a gap then shows after the gap, not at its start.
int64_t AviFrameReader::PositionOf(int64_t packet) {
  if (!decoder_->Reorders() && packet >= 0) return packet;
  if (!anchored_) {
    if (packet >= 0 && packet < anchorKey_) return -1;
    anchored_ = true;
    releasing_ = ReleasingChunk(anchorKey_);
  }
  const int64_t shown = releasing_ - releaseShift_;
  releasing_ = releasing_ < lastData_ ? NextWithData(releasing_ + 1) : releasing_ + 1;
  return shown;
}

int64_t AviFrameReader::NextWithData(int64_t position) {
  for (; position < end_; ++position) {
    LONG bytes = 0;
    if (FAILED(stream_->Read(static_cast<LONG>(position), 1, nullptr, 0, &bytes, nullptr)) || bytes > 0) break;
  }
  return position;
}

// The chunk whose sending gives the first picture from a key frame on, the
// pictures that drain at the end counting as chunks after the last.
int64_t AviFrameReader::ReleasingChunk(LONG keyFrame) {
  int64_t chunk = keyFrame;
  for (int i = 0; i < reorderDelay_; ++i) chunk = chunk < lastData_ ? NextWithData(chunk + 1) : chunk + 1;
  return chunk;
}

// Only a stream that reorders and has empty chunks needs the delay: without
// gaps, a picture's own position and the position its chunk gives agree.
void AviFrameReader::LearnReorderDelay() {
  lastData_ = LastWithData(end_ - 1);
  bool gaps = false;
  for (LONG p = start_; p < lastData_ && !gaps; ++p) gaps = NextWithData(p) != p;
  if (!gaps) return;
  decoder_->Flush();
  bool seen = false;
  int64_t packet = -1;
  for (LONG p = start_, sent = 0; p <= lastData_ && sent <= kMaxDecoderDelay && !seen; ++p) {
    if (!ReadChunk(p, &chunk_, VideoDecoder::kPadding)) continue;
    ++sent;
    decoder_->Send(chunk_.data(), chunk_.size() - VideoDecoder::kPadding, p);
    seen = decoder_->Receive(&packet);
  }
  if (!seen) seen = decoder_->Send(nullptr, 0, -1) && decoder_->Receive(&packet);
  reorderDelay_ = seen ? decoder_->ReorderDepth() : 0;
  releaseShift_ = static_cast<LONG>(ReleasingChunk(start_) - start_);
  decoder_->Flush();
  nextToSend_ = -1;
}

bool AviFrameReader::Decode(LONG position) {
  LONG key = stream_->FindSample(position, FIND_PREV | FIND_KEY);
  if (key < 0) key = start_;
  // With pictures behind the chunks that release them, the first picture
  // from a key frame can lie past the target.
  while (key > start_ && ReleasingChunk(key) - releaseShift_ > position) {
    const LONG earlier = stream_->FindSample(key - 1, FIND_PREV | FIND_KEY);
    key = earlier < 0 ? start_ : earlier;
  }
  // Going on from where the decoder is saves the frames between the key
  // frame and the target, unless the target lies behind or a later key
  // frame can be reached without them. A drained decoder still holds the
  // last pictures of the stream.
  const bool goOn = nextToSend_ >= 0 && position > lastDecoded_ && key <= nextToSend_;
  if (!goOn) Restart(key);

  int sentBeyond = 0;  // packets sent after the target's
  for (;;) {
    int64_t packet = -1;
    while (decoder_->Receive(&packet)) {
      const int64_t decoded = PositionOf(packet);
      if (decoded < 0) continue;
      lastDecoded_ = decoded;
      if (decoded == position) {
        PrepareOutput();
        return decoder_->Convert(Bits(), width_, height_, outBitCount_, outTopDown_);
      }
      if (decoded > position) {
        nextToSend_ = -1;
        return false;
      }
    }
    if (drained_) break;
    // A decoder holds back a few pictures at most; one that has not given
    // the target long after being sent it never will. Packets count, not
    // positions: a run of empty chunks sends the decoder nothing.
    if (sentBeyond > kMaxDecoderDelay) break;
    if (nextToSend_ >= end_) {
      decoder_->Send(nullptr, 0, -1);
      drained_ = true;
      continue;
    }
    const LONG next = nextToSend_++;
    if (ReadChunk(next, &chunk_, VideoDecoder::kPadding)) {  // empty chunks show the picture before
      ++statistics_.packetsSent;
      if (next > position + releaseShift_) ++sentBeyond;
      decoder_->Send(chunk_.data(), chunk_.size() - VideoDecoder::kPadding, next);
    }
  }
  nextToSend_ = -1;
  return false;
}

// The workers hand over their pictures by swapping buffers with the output,
// so the caller's picture stays as it is until its next fetch.
bool AviFrameReader::DecodeInOrder(LONG position, LONG previous) {
  if (!ahead_ || ahead_->Oldest() != position) {
    const bool inOrder = previous >= 0 && position == NextWithData(int64_t{previous} + 1);
    if (ahead_) ahead_->Drop();
    // A fetch out of order decodes its frame alone; reading on from there
    // starts the workers.
    if (!inOrder || !StartDecodingAhead()) return Decode(position);
    nextAhead_ = position;
    QueueAhead();
  }
  const bool decoded = ahead_->TakeOldest(&output_);
  QueueAhead();
  // A frame that libjpeg-turbo refuses (or could not be read for the
  // workers) takes the one-at-a-time way, where FFmpeg decodes it.
  return decoded || Decode(position);
}

// Workers only for Motion JPEG, whose every frame is a picture of its own,
// and only while the budget has at least two threads left for them: one
// would decode no faster than the caller's thread.
bool AviFrameReader::StartDecodingAhead() {
  if (ahead_) return true;
  if (!decoder_->DecodesJpeg()) return false;
  aheadShare_.emplace(DecoderThreadShare::Threads::Own);
  const int workers = aheadShare_->threads();
  if (workers < 2) {
    aheadShare_.reset();
    return false;
  }
  aheadJpegs_ = std::make_unique<JpegDecoder[]>(static_cast<size_t>(workers));
  const size_t stride = DibStride(width_, outBitCount_);
  auto ahead = std::make_unique<DecodeAhead>(
      workers, sizeof(BITMAPINFOHEADER) + outputHeader_.biSizeImage,
      [this, stride](int worker, const BYTE* data, size_t size, BYTE* picture) {
        std::memcpy(picture, &outputHeader_, sizeof(outputHeader_));
        return aheadJpegs_[static_cast<size_t>(worker)].Decode(data, size, picture + sizeof(BITMAPINFOHEADER), width_,
                                                                height_, outBitCount_, stride, outTopDown_);
      });
  if (ahead->Workers() < 2) {
    ahead.reset();
    aheadJpegs_.reset();
    aheadShare_.reset();
    return false;
  }
  ahead_ = std::move(ahead);
  return true;
}

void AviFrameReader::QueueAhead() {
  while (nextAhead_ < end_) {
    std::vector<BYTE>* data = ahead_->Reserve(nextAhead_);
    // A chunk that cannot be read is left for the fetch of its own frame.
    if (!data || !ReadChunk(static_cast<LONG>(nextAhead_), data, 0)) return;
    ahead_->Queue(data->size());
    ++statistics_.packetsSent;
    ++statistics_.decodedAhead;
    nextAhead_ = NextWithData(nextAhead_ + 1);
  }
}

}  // namespace avifile
