// The video decoder: any compressed video libavcodec decodes, to RGB24
// bottom-up DIBs through libswscale. Each picture goes out with the times,
// the media times (its frame number) and the preroll mark of the sample that
// carried it in: libavcodec reorders a sample's sequence number, given as
// its presentation time, along with its picture. Pictures that end at or
// before the segment start (the run-up from a key frame after a seek) and
// those of preroll samples (past the stop, sent only because earlier frames
// refer to them) are dropped.
#include "rgb24_output.h"
#include "packet_samples.h"
#include "codecs/decoder_thread_budget.h"
#include "codecs/dib_picture.h"
#include "stream_media_type.h"

#include "../dshow/filter_registry.h"

#include <platform/com_ptr.h>
#include <platform/file_source.h>
#include <platform/stream_config.h>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/intreadwrite.h>
}

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

namespace {

// Raw pictures that the colour space converter is registered for, and
// converts, are its own; those it refuses (an odd width of a 4:2:0 layout)
// are the decoder's.
bool ConverterTakes(const AM_MEDIA_TYPE& type) {
  for (const FilterRegistration& filter : RegisteredFilters(FilterRole::Transform))
    if (filter.clsid == CLSID_Colour) return RegistrationAccepts(filter, type) && ColourSpaceConverterTakes(type);
  return false;
}

// libavformat's mark of a bottom-up AVI bitmap, after the colour table.
constexpr char kBottomUp[] = "BottomUp";

class VideoDecoder : public Rgb24TransformFilter {
 public:
  VideoDecoder() : Rgb24TransformFilter(CLSID_VideoDecoder) {}
  ~VideoDecoder() override {
    Stop();
    Close();
  }

  HRESULT CheckInputType(const AM_MEDIA_TYPE& input) override {
    const VIDEOINFOHEADER* format = VideoInfoOf(input);
    const AVCodecID codec = VideoCodecOf(input);
    if (!format || codec == AV_CODEC_ID_NONE || !avcodec_find_decoder(codec)) return VFW_E_TYPE_NOT_ACCEPTED;
    // The others (bitmaps of any depth, with a palette, in either row order;
    // MOV's RGB) libavcodec's raw decoder unpacks as FFmpeg reads them.
    if (codec == AV_CODEC_ID_RAWVIDEO && ConverterTakes(input)) return VFW_E_TYPE_NOT_ACCEPTED;
    const LONG width = format->bmiHeader.biWidth, height = std::abs(format->bmiHeader.biHeight);
    return width > 0 && av_image_check_size(width, height, 0, nullptr) == 0 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

  HRESULT OnConnected() override {
    Close();
    // Frame threads hold back a picture each; a live source's pictures are
    // wanted as they come, so its decoder splits pictures among threads.
    live_ = FedLive();
    // The conversion of a picture runs while frame threads decode the
    // next ones: it takes the same share, which a decoder without threads
    // holds for its conversion alone.
    threadShare_.emplace();
    return Open();
  }

  // Streams that connect one after another each took what was even when
  // they connected; those that start together share evenly, and a decoder
  // whose part changed opens again with it. A live source's decoder keeps
  // its pictures across a stop, and so its threads.
  HRESULT Starting() override {
    if (!context_ || live_) return S_OK;
    const int threads = threadShare_->Retake();
    converter_.SetThreads(threads);
    return DecoderHasThreads(context_->codec) && threads != openedThreads_ ? Open() : S_OK;
  }

  HRESULT Receive(IMediaSample* sample) override {
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    const LONG length = sample->GetActualDataLength();
    if (!context_ || !data || length <= 0) return S_OK;
    // A live source marks where its stream begins anew (it connected again).
    if (live_ && sample->IsDiscontinuity() == S_OK) avcodec_flush_buffers(context_);
    // A demuxed packet's buffer is shared with libavcodec, which keeps a
    // reference for as long as it needs the bytes; other samples' bytes it
    // copies, padded.
    packet_->buf = ReferencePacketBytes(sample, data, length);
    packet_->data = data;
    packet_->size = length;
    Carried& carried = carried_[nextSequence_ % kCarried];
    carried.sequence = nextSequence_;
    carried.timed = SUCCEEDED(sample->GetTime(&carried.start, &carried.stop));
    carried.numbered = SUCCEEDED(sample->GetMediaTime(&carried.frame, &carried.nextFrame));
    carried.hidden = sample->IsPreroll() == S_OK;
    packet_->pts = nextSequence_++;
    packet_->dts = AV_NOPTS_VALUE;
    packet_->flags = sample->IsSyncPoint() == S_OK ? AV_PKT_FLAG_KEY : 0;
    for (;;) {
      const int sent = avcodec_send_packet(context_, packet_);
      HRESULT hr = DeliverDecoded();
      if (hr != S_OK || sent != AVERROR(EAGAIN)) break;
    }
    // Only the data goes: the palette stays with the packet for the next.
    av_buffer_unref(&packet_->buf);
    packet_->data = nullptr;
    packet_->size = 0;
    return delivery_;
  }

  HRESULT EndOfStream() override {
    if (context_) {
      avcodec_send_packet(context_, nullptr);
      DeliverDecoded();
      avcodec_flush_buffers(context_);
    }
    return Rgb24TransformFilter::EndOfStream();
  }

  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override {
    // A live source's stream goes on across a stop and a run: the pictures
    // it decodes next refer to those decoded before.
    if (context_ && !live_) avcodec_flush_buffers(context_);
    delivery_ = S_OK;
    lastStop_ = 0;
    return Rgb24TransformFilter::NewSegment(start, stop, rate);
  }

 protected:
  HRESULT Transform(IMediaSample*, IMediaSample*) override { return E_UNEXPECTED; }  // Receive decodes

 private:
  // Sends on every frame the decoder has ready. S_OK while downstream takes
  // them; its refusal (a flush, a stop) is kept for Receive to return.
  HRESULT DeliverDecoded() {
    while (delivery_ == S_OK && avcodec_receive_frame(context_, frame_) == 0) {
      delivery_ = DeliverFrame();
      av_frame_unref(frame_);
    }
    return delivery_;
  }

  HRESULT DeliverFrame() {
    // A picture whose sample is not known any more (or never had times)
    // follows the one before it.
    const Carried& carried = carried_[static_cast<uint64_t>(frame_->pts) % kCarried];
    const bool known = frame_->pts != AV_NOPTS_VALUE && carried.sequence == frame_->pts;
    if (known && carried.hidden) return S_OK;
    REFERENCE_TIME start = lastStop_, stop = lastStop_ + std::max<REFERENCE_TIME>(frameTime_, 1);
    if (known && carried.timed) {
      start = carried.start;
      stop = std::max(carried.stop, start + 1);
    }
    lastStop_ = stop;
    if (stop <= 0) return S_OK;

    IMediaSample* output = nullptr;
    HRESULT hr = Output().GetDeliveryBuffer(&output);
    if (FAILED(hr)) return hr;
    BYTE* target = nullptr;
    output->GetPointer(&target);
    const LONG stride = Rgb24Stride(width_);
    if (!target || output->GetSize() < stride * height_) {
      output->Release();
      return E_UNEXPECTED;
    }
    if (!converter_.Convert(DibPictureConverter::Of(*frame_), target, width_, height_, 24, false)) {
      output->Release();
      return S_OK;  // a picture format we cannot convert: dropped
    }
    output->SetActualDataLength(stride * height_);
    output->SetTime(&start, &stop);
    if (known && carried.numbered) {
      LONGLONG frame = carried.frame, next = carried.nextFrame;
      output->SetMediaTime(&frame, &next);
    }
    output->SetSyncPoint(TRUE);
    hr = Output().Deliver(output);
    output->Release();
    return hr;
  }

  // Opens the decoder for the connected type with the threads of its share.
  HRESULT Open() {
    avcodec_free_context(&context_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    const AM_MEDIA_TYPE& input = Input().ConnectedType().get();
    const VIDEOINFOHEADER* format = VideoInfoOf(input);
    const AVCodec* codec = avcodec_find_decoder(VideoCodecOf(input));
    if (!format || !codec) return VFW_E_TYPE_NOT_ACCEPTED;
    context_ = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!context_ || !frame_ || !packet_) return E_OUTOFMEMORY;
    context_->width = format->bmiHeader.biWidth;
    context_->height = std::abs(format->bmiHeader.biHeight);
    context_->codec_tag = format->bmiHeader.biCompression;
    context_->bits_per_coded_sample = format->bmiHeader.biBitCount;
    context_->pkt_timebase = {1, 10000000};
    const std::span<const BYTE> extra = CodecDataOf(input);
    if (!extra.empty()) {
      context_->extradata = static_cast<uint8_t*>(av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
      if (!context_->extradata) return E_OUTOFMEMORY;
      std::copy(extra.begin(), extra.end(), context_->extradata);
      context_->extradata_size = static_cast<int>(extra.size());
    }
    openedThreads_ = threadShare_->threads();
    context_->thread_count = DecoderHasThreads(codec) ? openedThreads_ : 1;
    converter_.SetThreads(threadShare_->threads());
    context_->thread_type = live_ ? FF_THREAD_SLICE : FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (avcodec_open2(context_, codec, nullptr) < 0) return VFW_E_TYPE_NOT_ACCEPTED;
    if (context_->pix_fmt == AV_PIX_FMT_PAL8 && !AttachPalette(extra, format->bmiHeader.biBitCount))
      return E_OUTOFMEMORY;
    width_ = context_->width;
    height_ = context_->height;
    frameTime_ = format->AvgTimePerFrame;
    return S_OK;
  }

  // A palettised picture's colours follow its bitmap header, as in a
  // BITMAPINFO, and libavcodec takes them as side data of a packet: attached
  // to the one packet that every sample is sent in, they go with each.
  bool AttachPalette(std::span<const BYTE> colours, WORD bitCount) {
    size_t bytes = colours.size();
    if (bytes >= sizeof kBottomUp &&
        std::memcmp(colours.data() + bytes - sizeof kBottomUp, kBottomUp, sizeof kBottomUp) == 0)
      bytes -= sizeof kBottomUp;
    const size_t entries = std::min<size_t>(bytes / 4, size_t{1} << std::min<WORD>(bitCount, 8));
    uint8_t* palette = av_packet_new_side_data(packet_, AV_PKT_DATA_PALETTE, AVPALETTE_SIZE);
    if (!palette) return false;
    std::memset(palette, 0, AVPALETTE_SIZE);
    for (size_t i = 0; i < entries; ++i) AV_WL32(palette + 4 * i, 0xFF000000u | AV_RL32(colours.data() + 4 * i));
    return true;
  }

  // Whether the input comes from a live source: a capture pin, which
  // offers stream configuration. Called while connecting, under the lock
  // that keeps the peer in place.
  bool FedLive() {
    IPin* upstream = Input().Peer();
    ComPtr<IAMStreamConfig> config;
    return upstream && SUCCEEDED(upstream->QueryInterface(IID_IAMStreamConfig, config.put_void()));
  }

  void Close() {
    avcodec_free_context(&context_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    threadShare_.reset();
  }

  AVCodecContext* context_ = nullptr;
  bool live_ = false;  // fed by a capture pin
  std::optional<DecoderThreadShare> threadShare_;  // while context_ is open
  int openedThreads_ = 0;  // the share's threads when context_ opened
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  DibPictureConverter converter_;
  int width_ = 0;
  int height_ = 0;
  REFERENCE_TIME frameTime_ = 0;
  // What a sample brought in besides its data, kept until its picture comes
  // out: more than the decoder holds back for reordering and frame threads.
  struct Carried {
    int64_t sequence = -1;
    bool timed = false;
    bool numbered = false;
    bool hidden = false;
    REFERENCE_TIME start = 0, stop = 0;
    LONGLONG frame = 0, nextFrame = 0;
  };
  static constexpr int kCarried = 256;
  // Upstream thread only:
  std::array<Carried, kCarried> carried_;
  int64_t nextSequence_ = 0;
  REFERENCE_TIME lastStop_ = 0;
  HRESULT delivery_ = S_OK;
};

PlatformClassRegistration g_registration(CLSID_VideoDecoder, CreateComInstance<VideoDecoder>);

constexpr REGPINTYPES kTakes[] = {{&MEDIATYPE_Video, nullptr}};
FilterRegistrationEntry g_filter({CLSID_VideoDecoder, u"Video Decoder", MERIT_NORMAL, FilterRole::Transform, kTakes, 1,
                                  nullptr});

}  // namespace
