#include "media_demuxer.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

namespace {

constexpr int kIoBufferSize = 64 * 1024;
// How far before a seek target the search for a key frame starts, at first;
// it doubles until a key frame at or before the target turns up.
constexpr REFERENCE_TIME kFirstSeekBack = 10000000;

// Packets of any stream read while looking for the selected stream's key
// frame, before the search gives up on the stretch it is in.
constexpr int kMaxSearchPackets = 100000;
// Seeks from the packet's key frame and those before it, before reading
// from the start.
constexpr int kSeekTries = 3;
// Packets read to measure an average frame rate the container does not tell.
constexpr int kRateSamplePackets = 1000;

}  // namespace

MediaDemuxer::~MediaDemuxer() {
  av_bsf_free(&unpack_);
  av_packet_free(&pending_);
  avformat_close_input(&context_);
  if (io_) {
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
}

HRESULT MediaDemuxer::OpenAs(Purpose purpose, const std::string& path, IAsyncReader* reader,
                             std::unique_ptr<MediaDemuxer>* demuxer) {
  std::unique_ptr<MediaDemuxer> opened(new MediaDemuxer());
  opened->path_ = path;
  if (reader) opened->reader_ = ComPtr<IAsyncReader>::Retain(reader);
  HRESULT hr = opened->Open(purpose);
  if (SUCCEEDED(hr)) *demuxer = std::move(opened);
  return hr;
}

HRESULT MediaDemuxer::OpenFile(const std::string& path, std::unique_ptr<MediaDemuxer>* demuxer) {
  return OpenAs(Purpose::kLayout, path, nullptr, demuxer);
}

HRESULT MediaDemuxer::OpenReader(IAsyncReader* reader, std::unique_ptr<MediaDemuxer>* demuxer) {
  return OpenAs(Purpose::kLayout, {}, reader, demuxer);
}

HRESULT MediaDemuxer::Reopen(std::unique_ptr<MediaDemuxer>* demuxer) const {
  return OpenAs(Purpose::kPackets, path_, reader_.get(), demuxer);
}

std::shared_ptr<const FrameTable> MediaDemuxer::ScanFrames(unsigned index) const {
  std::unique_ptr<MediaDemuxer> scan;
  if (FAILED(Reopen(&scan)) || index >= scan->StreamCount()) return nullptr;
  scan->Select(index);
  FrameTable::Builder builder(scan->Stream(index));
  AVPacket* packet = av_packet_alloc();
  if (!packet) return nullptr;
  while (scan->Read(packet) == S_OK) {
    if (packet->size > 0) builder.Add(*packet);  // an empty packet holds no picture
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  return builder.Finish();
}

HRESULT MediaDemuxer::Open(Purpose purpose) {
  pending_ = av_packet_alloc();
  context_ = avformat_alloc_context();
  if (!pending_ || !context_) return E_OUTOFMEMORY;
  if (reader_) {
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    if (!buffer) return E_OUTOFMEMORY;
    io_ = avio_alloc_context(buffer, kIoBufferSize, 0, this, &ReadBytes, nullptr, &SeekBytes);
    if (!io_) {
      av_free(buffer);
      return E_OUTOFMEMORY;
    }
    context_->pb = io_;
  }
  const int opened = avformat_open_input(&context_, reader_ ? "" : path_.c_str(), nullptr, nullptr);
  if (opened < 0) {  // the context is gone
    if (opened == AVERROR(ENOENT)) return HRESULT_FILE_NOT_FOUND;
    if (opened == AVERROR(EACCES) || opened == AVERROR(EISDIR)) return E_ACCESSDENIED;
    return VFW_E_INVALID_FILE_FORMAT;
  }
  if (avformat_find_stream_info(context_, nullptr) < 0 || context_->nb_streams == 0) return VFW_E_INVALID_FILE_FORMAT;
  // Measuring reads packets: a demuxer that reads them itself starts where
  // the stream information left it, at the first.
  if (purpose == Purpose::kLayout) EstimateAverageRates();
  return S_OK;
}

void MediaDemuxer::EstimateAverageRates() {
  // Matroska without default durations, among others, leaves the average
  // unknown; its nominal rate is the finest step of the time stamps, far
  // from the average of a variable rate. Measured over the first frames.
  struct Span {
    int frames = 0;
    int64_t first = INT64_MAX, last = INT64_MIN;
  };
  std::vector<Span> spans(StreamCount());
  bool wanted = false;
  for (unsigned i = 0; i < StreamCount(); ++i) {
    const AVStream& stream = Stream(i);
    if (stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO && stream.avg_frame_rate.num <= 0) wanted = true;
  }
  if (!wanted) return;
  for (int n = 0; n < kRateSamplePackets && av_read_frame(context_, pending_) >= 0; ++n) {
    if (pending_->pts != AV_NOPTS_VALUE) {
      Span& span = spans[pending_->stream_index];
      ++span.frames;
      span.first = std::min(span.first, pending_->pts);
      span.last = std::max(span.last, pending_->pts);
    }
    av_packet_unref(pending_);
  }
  for (unsigned i = 0; i < StreamCount(); ++i) {
    AVStream& stream = *context_->streams[i];
    const Span& span = spans[i];
    if (stream.codecpar->codec_type != AVMEDIA_TYPE_VIDEO || stream.avg_frame_rate.num > 0 || span.frames < 2 ||
        span.last <= span.first)
      continue;
    av_reduce(&stream.avg_frame_rate.num, &stream.avg_frame_rate.den,
              int64_t{span.frames - 1} * stream.time_base.den, (span.last - span.first) * stream.time_base.num, INT_MAX);
  }
}

int MediaDemuxer::ReadBytes(void* opaque, uint8_t* buffer, int size) {
  auto* self = static_cast<MediaDemuxer*>(opaque);
  LONG read = 0;
  HRESULT hr = self->reader_->SyncRead(self->readerPosition_, size, buffer, &read);
  if (FAILED(hr)) return AVERROR(EIO);
  if (read <= 0) return AVERROR_EOF;
  self->readerPosition_ += read;
  return read;
}

int64_t MediaDemuxer::SeekBytes(void* opaque, int64_t offset, int whence) {
  auto* self = static_cast<MediaDemuxer*>(opaque);
  LONGLONG length = 0;
  if (FAILED(self->reader_->Length(&length, nullptr))) return AVERROR(EIO);
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
      return length;
    case SEEK_SET:
      break;
    case SEEK_CUR:
      offset += self->readerPosition_;
      break;
    case SEEK_END:
      offset += length;
      break;
    default:
      return AVERROR(EINVAL);
  }
  if (offset < 0) return AVERROR(EINVAL);
  self->readerPosition_ = offset;
  return offset;
}

int64_t MediaDemuxer::StartTimestamp(unsigned index) const {
  const AVStream& stream = Stream(index);
  return stream.start_time != AV_NOPTS_VALUE ? stream.start_time : 0;
}

REFERENCE_TIME MediaDemuxer::StreamDuration(unsigned index) const {
  // A duration past any count of 100-ns units comes out of the rescaling
  // as INT64_MIN: it is none.
  const auto positive = [](int64_t duration, AVRational timeBase) {
    return duration != AV_NOPTS_VALUE && duration > 0 ? std::max<REFERENCE_TIME>(0, ToReferenceTime(duration, timeBase))
                                                      : 0;
  };
  const AVStream& stream = Stream(index);
  const REFERENCE_TIME own = positive(stream.duration, stream.time_base);
  return own > 0 ? own : positive(context_->duration, AV_TIME_BASE_Q);
}

REFERENCE_TIME MediaDemuxer::MediaTime(int64_t timestamp) const {
  return ToReferenceTime(timestamp - StartTimestamp(selected_), Stream(selected_).time_base);
}

void MediaDemuxer::Select(unsigned index) {
  selected_ = static_cast<int>(index);
  for (unsigned i = 0; i < StreamCount(); ++i) context_->streams[i]->discard = i == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  av_bsf_free(&unpack_);
  const AVStream& stream = Stream(index);
  if (stream.codecpar->codec_id != AV_CODEC_ID_MPEG4) return;
  // It passes every other stream through as it is.
  const AVBitStreamFilter* filter = av_bsf_get_by_name("mpeg4_unpack_bframes");
  if (!filter || av_bsf_alloc(filter, &unpack_) < 0) return;
  unpack_->time_base_in = stream.time_base;
  if (avcodec_parameters_copy(unpack_->par_in, stream.codecpar) < 0 || av_bsf_init(unpack_) < 0) av_bsf_free(&unpack_);
}

HRESULT MediaDemuxer::ReadRaw(AVPacket* packet) {
  for (;;) {
    const int read = av_read_frame(context_, packet);
    if (read == AVERROR(EAGAIN)) continue;
    if (read < 0) return S_FALSE;
    if (packet->stream_index == selected_) return S_OK;
    av_packet_unref(packet);
  }
}

HRESULT MediaDemuxer::ReadAny(AVPacket* packet) {
  if (!unpack_) return ReadRaw(packet);
  for (;;) {
    const int received = av_bsf_receive_packet(unpack_, packet);
    if (received == 0) return S_OK;
    if (received != AVERROR(EAGAIN) || rawEnded_) return S_FALSE;
    if (ReadRaw(packet) != S_OK) {
      rawEnded_ = true;
      av_bsf_send_packet(unpack_, nullptr);
      continue;
    }
    // A packet the filter refuses is dropped, as a damaged one would be.
    if (av_bsf_send_packet(unpack_, packet) < 0) av_packet_unref(packet);
  }
}

void MediaDemuxer::FlushUnpacking() {
  if (unpack_) av_bsf_flush(unpack_);
  rawEnded_ = false;
}

HRESULT MediaDemuxer::Read(AVPacket* packet) {
  if (pending_->data || pending_->side_data_elems) {
    av_packet_move_ref(packet, pending_);
    return S_OK;
  }
  return ReadAny(packet);
}

HRESULT MediaDemuxer::SeekToPacket(const FrameTable& table, int64_t packet) {
  av_packet_unref(pending_);
  const FrameTable::Packet& target = table.PacketAt(packet);
  // Found, or passed: a seek by a packet's own time stamp lands at or
  // before it, unless the demuxer's index says otherwise. Just after a seek
  // a demuxer may hand out a piece of a frame under the frame's time stamp,
  // and the frame itself under the next one's (an MPEG program stream whose
  // pictures span several of its packets): the packet is the scan's only
  // with the scan's size too, and a seek from a key frame further back
  // reaches it with its own time stamp. Then from the start, where every
  // packet is read in turn.
  auto readUpTo = [&](int limit) {
    FlushUnpacking();
    for (int n = 0; n < limit && ReadAny(pending_) == S_OK; ++n) {
      const int64_t found = table.Find(*pending_);
      if (found == packet && pending_->size == target.size) return true;
      av_packet_unref(pending_);
      if (found > packet) return false;
    }
    return false;
  };
  int64_t from = packet;
  for (int tries = 0; tries < kSeekTries && from >= 0; ++tries, from = table.KeyPacketBefore(from))
    if (av_seek_frame(context_, selected_, table.PacketAt(from).seekTimestamp, AVSEEK_FLAG_BACKWARD) >= 0 &&
        readUpTo(kMaxSearchPackets))
      return S_OK;
  if (av_seek_frame(context_, -1, 0, AVSEEK_FLAG_BYTE) < 0 &&
      av_seek_frame(context_, selected_, StartTimestamp(selected_), AVSEEK_FLAG_BACKWARD) < 0)
    return E_FAIL;
  return readUpTo(INT_MAX) ? S_OK : E_FAIL;
}

HRESULT MediaDemuxer::SeekToStart() {
  // A seek by time stamp to the start may land past the first key frame (MPEG
  // transport streams are searched by clock references): then from byte 0.
  const int64_t start = StartTimestamp(selected_);
  const bool sought = av_seek_frame(context_, selected_, start, AVSEEK_FLAG_BACKWARD) >= 0;
  FlushUnpacking();
  if (sought && ReadKeyFrame() == S_OK) {
    const int64_t at = pending_->pts != AV_NOPTS_VALUE ? pending_->pts : pending_->dts;
    if (at == AV_NOPTS_VALUE || at <= start) return S_OK;
  }
  av_packet_unref(pending_);
  if (av_seek_frame(context_, -1, 0, AVSEEK_FLAG_BYTE) < 0 && av_seek_frame(context_, selected_, start, AVSEEK_FLAG_BACKWARD) < 0)
    return E_FAIL;
  FlushUnpacking();
  ReadKeyFrame();  // none: the stream just ends
  return S_OK;
}

HRESULT MediaDemuxer::ReadKeyFrame() {
  for (int n = 0; n < kMaxSearchPackets && ReadAny(pending_) == S_OK; ++n) {
    if (pending_->flags & AV_PKT_FLAG_KEY) return S_OK;
    av_packet_unref(pending_);
  }
  return S_FALSE;
}

HRESULT MediaDemuxer::SeekToKeyFrame(REFERENCE_TIME time) {
  av_packet_unref(pending_);
  const AVRational base = Stream(selected_).time_base;
  const int64_t start = StartTimestamp(selected_);
  const int64_t target = start + FromReferenceTime(time, base);
  // The demuxer's own index is not trusted to land on a key frame at or
  // before the target (MPEG streams are searched by time stamps): look from
  // a little before it, and further back until the key frame found is early
  // enough. From the very start, the first key frame is the one.
  for (REFERENCE_TIME back = 0; back < time; back = back > 0 ? back * 2 : kFirstSeekBack) {
    if (av_seek_frame(context_, selected_, start + FromReferenceTime(time - back, base), AVSEEK_FLAG_BACKWARD) < 0)
      break;
    FlushUnpacking();
    if (ReadKeyFrame() == S_OK) {
      const int64_t at = pending_->pts != AV_NOPTS_VALUE ? pending_->pts : pending_->dts;
      if (at != AV_NOPTS_VALUE && at <= target) return S_OK;
    }
    av_packet_unref(pending_);
  }
  return SeekToStart();
}
