#include "demux_filter.h"

#include "frame_sample.h"
#include "packet_samples.h"

#include <algorithm>

namespace {

// Packets under way downstream at once: the pin waits for one to come back
// before it reads the next. A decoder that keeps a packet's bytes for its
// frame threads keeps a reference on the packet's buffer, not the sample.
constexpr LONG kPacketsUnderWay = 4;

std::u16string PinName(const char16_t* kind, int number) {
  std::u16string name = kind;
  if (number > 1) {
    name += u' ';
    for (char c : std::to_string(number)) name += static_cast<char16_t>(c);
  }
  return name;
}

}  // namespace

class DemuxStream : public SourceStream {
 public:
  // `frames`, where given, are the stream's own (the filter's timing stream).
  DemuxStream(BaseFilter* filter, std::u16string name, const MediaDemuxer& layout, unsigned index,
              REFERENCE_TIME duration, std::shared_ptr<const FrameTable> frames)
      : SourceStream(filter, std::move(name)),
        layout_(layout),
        index_(index),
        duration_(duration),
        frames_(std::move(frames)),
        type_(StreamMediaType(layout.Stream(index))),
        reordered_(layout.Stream(index).codecpar->video_delay > 0) {}
  ~DemuxStream() override {
    Inactive();
    av_packet_free(&packet_);
  }

  HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) override {
    const AM_MEDIA_TYPE& ours = type_.get();
    return type.majortype == ours.majortype && type.subtype == ours.subtype && type.formattype == ours.formattype
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
  }
  std::vector<MediaType> ProposedTypes() override { return {type_}; }

 protected:
  // Samples carry the packets themselves, so that their bytes go on
  // downstream without a copy.
  bool DecideBufferSize(const AM_MEDIA_TYPE&, ALLOCATOR_PROPERTIES& properties) override {
    properties = {kPacketsUnderWay, 1, 1, 0};
    return true;
  }
  IMemAllocator* CreatePool() override { return CreatePacketPool(); }

  // The stream's own demuxer opens with the connection, made while the
  // graph is stopped: playing then starts without the file being opened
  // and probed again on the way to the first frame.
  HRESULT CompleteConnect(IPin* receiver) override {
    const HRESULT hr = SourceStream::CompleteConnect(receiver);
    if (SUCCEEDED(hr)) OpenDemuxer();
    return hr;
  }

  void OnNewSegment(const Segment& segment) override {
    segment_ = segment;
    ended_ = true;
    if (!IsConnected() || !OpenDemuxer()) return;
    if (!packet_ && !(packet_ = av_packet_alloc())) return;
    first_ = true;
    if (!frames_) {
      ended_ = FAILED(demuxer_->SeekToKeyFrame(segment.start));
      return;
    }
    // From the key frame that the segment's first frame is decoded from, up
    // to the last packet that the frames before the stop need.
    const bool toEnd = segment.stop >= duration_;
    stopFrame_ = toEnd ? frames_->Frames() : frames_->FramesBefore(segment.stop);
    lastPacket_ = stopFrame_ > 0 ? frames_->LastPacketFor(stopFrame_ - 1) : -1;
    const int64_t firstFrame = frames_->FrameAt(segment.start);
    ended_ = firstFrame >= stopFrame_ ||
             FAILED(demuxer_->SeekToPacket(*frames_, frames_->StartPacketFor(firstFrame)));
  }

  HRESULT FillBuffer(IMediaSample* sample) override {
    return frames_ ? FillFrame(sample) : FillTimed(sample);
  }

 private:
  bool OpenDemuxer() {
    if (!demuxer_) {
      if (FAILED(layout_.Reopen(&demuxer_))) return false;
      demuxer_->Select(index_);
    }
    return true;
  }

  // A packet of the stream with a frame table: its times and its number are
  // its frame's.
  HRESULT FillFrame(IMediaSample* sample) {
    while (!ended_) {
      av_packet_unref(packet_);
      if (demuxer_->Read(packet_) != S_OK) break;
      const int64_t index = frames_->Find(*packet_);
      if (index < 0) continue;
      if (index > lastPacket_) break;
      if (packet_->size <= 0) continue;
      const LONG length = Carry(sample);
      const int64_t frame = frames_->PacketAt(index).frame;
      StampFrame(sample, length, frames_->Start(frame) - segment_.start,
                 frames_->Start(frame + 1) - frames_->Start(frame), frame);
      // Sent only because frames before the stop refer to it.
      sample->SetPreroll(frame >= stopFrame_);
      sample->SetSyncPoint(frames_->PacketAt(index).keyFrame);
      sample->SetDiscontinuity(first_);
      first_ = false;
      return S_OK;
    }
    ended_ = true;
    return S_FALSE;
  }

  // A packet of any other stream, timed by its own time stamps.
  HRESULT FillTimed(IMediaSample* sample) {
    // A stop before the end ends the stream once decoding has everything
    // before it; packets from the stop on that frames before it depend on
    // go as preroll, decoded but not shown.
    const bool toEnd = segment_.stop >= duration_;
    while (!ended_) {
      av_packet_unref(packet_);
      if (demuxer_->Read(packet_) != S_OK) break;
      const int64_t decodeTime = packet_->dts != AV_NOPTS_VALUE ? packet_->dts : packet_->pts;
      // Without a presentation time, the decoding time stands for it only
      // where frames are not reordered.
      const int64_t presentation = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : reordered_ ? AV_NOPTS_VALUE : packet_->dts;
      if (!toEnd && decodeTime != AV_NOPTS_VALUE && demuxer_->MediaTime(decodeTime) >= segment_.stop) break;
      if (packet_->size <= 0) continue;
      const int64_t duration = packet_->duration;
      const bool key = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
      Carry(sample);
      sample->SetPreroll(!toEnd && presentation != AV_NOPTS_VALUE &&
                         demuxer_->MediaTime(presentation) >= segment_.stop);
      if (presentation != AV_NOPTS_VALUE) {
        REFERENCE_TIME start = demuxer_->MediaTime(presentation) - segment_.start;
        REFERENCE_TIME stop =
            start + std::max<REFERENCE_TIME>(1, ToReferenceTime(duration, layout_.Stream(index_).time_base));
        sample->SetTime(&start, &stop);
      } else {
        sample->SetTime(nullptr, nullptr);
      }
      sample->SetSyncPoint(key);
      sample->SetDiscontinuity(first_);
      first_ = false;
      return S_OK;
    }
    ended_ = true;
    return S_FALSE;
  }

  // The sample takes the packet read over, leaving packet_ blank; its data
  // length is the packet's.
  LONG Carry(IMediaSample* sample) {
    auto* carrier = static_cast<PacketSample*>(sample);  // the pool of CreatePool makes no other kind
    carrier->Hold(packet_);
    return carrier->GetActualDataLength();
  }

  const MediaDemuxer& layout_;
  const unsigned index_;
  const REFERENCE_TIME duration_;
  const std::shared_ptr<const FrameTable> frames_;
  const MediaType type_;
  const bool reordered_;  // B-frames: decoding and presentation order differ
  // Opened on connection, then the streaming thread's only:
  std::unique_ptr<MediaDemuxer> demuxer_;
  AVPacket* packet_ = nullptr;
  Segment segment_;
  bool ended_ = true;
  bool first_ = true;
  int64_t stopFrame_ = 0;   // frames from here on are preroll
  int64_t lastPacket_ = -1;  // the segment ends after this packet
};

DemuxFilter::DemuxFilter(const CLSID& clsid) : SourceFilter(clsid) {}

DemuxFilter::~DemuxFilter() {
  Stop();
}

void DemuxFilter::SetInput(std::unique_ptr<MediaDemuxer> layout) {
  layout_ = std::move(layout);
  int video = -1;
  for (unsigned i = 0; i < layout_->StreamCount(); ++i) {
    if (IsPlayedVideoStream(layout_->Stream(i))) {
      video = static_cast<int>(i);
      break;
    }
  }
  const unsigned timing = video >= 0 ? static_cast<unsigned>(video) : 0;
  if (video >= 0) frames_ = layout_->ScanFrames(timing);
  duration_ = frames_ ? frames_->End() : layout_->StreamDuration(timing);
  // Rounded down, so that a count of frames converts to a time just inside
  // its last frame, and a stream's length to its whole number of frames.
  const double rate = video >= 0 ? AverageFrameRate(layout_->Stream(timing)) : 0;
  frameTime_ = rate > 0 ? static_cast<REFERENCE_TIME>(10000000.0 / rate) : 0;

  int videos = 0, audios = 0;
  for (AVMediaType kind : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}) {
    for (unsigned i = 0; i < layout_->StreamCount(); ++i) {
      const AVStream& stream = layout_->Stream(i);
      if (stream.codecpar->codec_type != kind || (stream.disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
      if (kind == AVMEDIA_TYPE_VIDEO && !IsPlayedVideoStream(stream)) continue;
      std::u16string name = kind == AVMEDIA_TYPE_VIDEO ? PinName(u"Video", ++videos) : PinName(u"Audio", ++audios);
      streams_.push_back(std::make_unique<DemuxStream>(this, std::move(name), *layout_, i, duration_,
                                                       i == timing ? frames_ : nullptr));
      AddStream(streams_.back().get());
    }
  }
  ResetSegment();
}

REFERENCE_TIME DemuxFilter::FrameStart(LONGLONG frame) {
  return frames_ ? frames_->Start(std::clamp<LONGLONG>(frame, 0, frames_->Frames())) : SourceFilter::FrameStart(frame);
}

LONGLONG DemuxFilter::FrameAt(REFERENCE_TIME time) {
  return frames_ ? frames_->FrameAt(time) : SourceFilter::FrameAt(time);
}

DWORD DemuxFilter::SeekingCapabilities() {
  if (!layout_ || duration_ <= 0) return 0;
  return AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
         AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
}
