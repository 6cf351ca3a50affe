// The MJPEG decompressor: Motion JPEG frames of any size to RGB24 of the
// same size, through libjpeg-turbo straight into the output; FFmpeg takes
// the frames libjpeg-turbo refuses (two fields in one frame, damage).
//
// Frames from a file are decoded ahead on worker threads, several at once,
// each straight into the output sample it goes out in, and handed on in the
// order they came, each with its own times and marks.
// A camera's frames go on one by one as they come: holding them back for
// workers would only make them late.
#include <platform/device_decoders.h>
#include <platform/stream_config.h>

#include "codecs/decode_ahead.h"
#include "codecs/decoder_thread_budget.h"
#include "codecs/jpeg_decoder.h"
#include "device_decoder.h"
#include "packet_samples.h"
#include "rgb24_output.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace {

class MjpegDecompressor : public DeviceDecoder {
 public:
  MjpegDecompressor() : DeviceDecoder(CLSID_MjpegDec, MEDIASUBTYPE_MJPG, AV_CODEC_ID_MJPEG) {}
  ~MjpegDecompressor() override { StopDecodingAhead(); }

  HRESULT OnConnected() override {
    StopDecodingAhead();
    const HRESULT hr = DeviceDecoder::OnConnected();
    if (SUCCEEDED(hr) && !FromDevice()) StartDecodingAhead();
    return hr;
  }

  // The workers are a part of the budget, as a decoder's threads are: their
  // number changes as the stream starts when its part among the streams
  // that start together is another.
  HRESULT Starting() override {
    if (share_ && share_->Retake() != workers_) {
      StopDecodingAhead();
      StartDecodingAhead();
    }
    return S_OK;
  }

  HRESULT Receive(IMediaSample* input) override {
    if (!ahead_) return DeviceDecoder::Receive(input);
    BYTE* data = nullptr;
    input->GetPointer(&data);
    const LONG length = input->GetActualDataLength();
    if (!data || length <= 0) return S_OK;
    if (ahead_->Queued() == ahead_->Capacity()) {
      const HRESULT hr = DeliverOldest();
      if (hr != S_OK) return hr;
    }
    IMediaSample* output = nullptr;
    HRESULT hr = Output().GetDeliveryBuffer(&output);
    if (FAILED(hr)) return hr;
    BYTE* target = nullptr;
    output->GetPointer(&target);
    if (!target || static_cast<size_t>(output->GetSize()) < PictureBytes()) {
      output->Release();
      return E_UNEXPECTED;
    }
    std::vector<BYTE>* frame = ahead_->Reserve(next_);
    const size_t slot = static_cast<size_t>(next_++ % ahead_->Capacity());
    marks_[slot] = Marks::Of(input);
    outputs_[slot] = output;
    // A demuxed packet's bytes are decoded where they lie; others are copied,
    // as their sample goes back to its pool when this returns.
    if (AVBufferRef* packet = ReferencePacketBytes(input, data, length)) {
      ahead_->QueueShared(data, static_cast<size_t>(length), packet, target);
    } else {
      frame->assign(data, data + length);
      ahead_->Queue(frame->size(), target);
    }
    return S_OK;
  }

  HRESULT EndOfStream() override {
    while (ahead_ && ahead_->Queued() > 0)
      if (DeliverOldest() != S_OK) DropQueued();
    return DeviceDecoder::EndOfStream();
  }

  // A seek (or a restart) begins a new segment: what was queued before it
  // is not to be shown.
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override {
    if (ahead_) DropQueued();
    return DeviceDecoder::NewSegment(start, stop, rate);
  }

 protected:
  bool SizeAccepted(LONG width, LONG height) override {
    return width > 0 && height > 0 && width <= 16384 && height <= 16384;
  }
  SIZE OutputSize(LONG width, LONG height) override { return {width, height}; }
  bool DecodeDirect(const BYTE* frame, size_t length, BYTE* rgb, LONG stride) override {
    const SIZE size = ConnectedOutputSize();
    return jpeg_.Decode(frame, length, rgb, size.cx, size.cy, 24, static_cast<size_t>(stride), false);
  }

 private:
  // What a sample carries besides its data.
  struct Marks {
    bool timed = false, numbered = false, sync = false, discontinuity = false, preroll = false;
    REFERENCE_TIME start = 0, stop = 0;
    LONGLONG frame = 0, nextFrame = 0;

    static Marks Of(IMediaSample* sample) {
      Marks marks;
      marks.timed = SUCCEEDED(sample->GetTime(&marks.start, &marks.stop));
      marks.numbered = SUCCEEDED(sample->GetMediaTime(&marks.frame, &marks.nextFrame));
      marks.sync = sample->IsSyncPoint() == S_OK;
      marks.discontinuity = sample->IsDiscontinuity() == S_OK;
      marks.preroll = sample->IsPreroll() == S_OK;
      return marks;
    }
    void Put(IMediaSample* sample) {
      if (timed) sample->SetTime(&start, &stop);
      if (numbered) sample->SetMediaTime(&frame, &nextFrame);
      sample->SetSyncPoint(sync);
      sample->SetDiscontinuity(discontinuity);
      sample->SetPreroll(preroll);
    }
  };

  // A camera's capture pin offers its formats; a file's pins do not.
  bool FromDevice() {
    IPin* upstream = Input().Peer();
    IAMStreamConfig* config = nullptr;
    if (!upstream || FAILED(upstream->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void**>(&config))))
      return false;
    config->Release();
    return true;
  }

  // Workers while the budget has two threads or more for them.
  void StartDecodingAhead() {
    share_.emplace(DecoderThreadShare::Threads::Own);
    const int workers = workers_ = share_->threads();
    const SIZE size = ConnectedOutputSize();
    const LONG stride = Rgb24Stride(size.cx);
    if (workers >= 2) {
      jpegs_ = std::make_unique<JpegDecoder[]>(static_cast<size_t>(workers));
      ahead_ = std::make_unique<DecodeAhead>(
          workers, static_cast<size_t>(stride) * static_cast<size_t>(size.cy),
          [this, size, stride](int worker, const BYTE* data, size_t length, BYTE* picture) {
            return jpegs_[static_cast<size_t>(worker)].Decode(data, length, picture, size.cx, size.cy, 24,
                                                               static_cast<size_t>(stride), false);
          });
      // Each frame queued holds its output sample, besides those on their
      // way downstream.
      if (ahead_->Workers() >= 2 &&
          SUCCEEDED(Output().ReservePoolSamples(ahead_->Capacity() + kSamplesDownstream))) {
        marks_.assign(static_cast<size_t>(ahead_->Capacity()), Marks{});
        outputs_.assign(static_cast<size_t>(ahead_->Capacity()), nullptr);
        return;
      }
    }
    StopDecodingAhead();
  }

  void StopDecodingAhead() {
    ahead_.reset();  // the decodes under way end first
    ReleaseOutputs();
    jpegs_.reset();
    share_.reset();
  }

  size_t PictureBytes() const {
    const SIZE size = ConnectedOutputSize();
    return static_cast<size_t>(Rgb24Stride(size.cx)) * static_cast<size_t>(size.cy);
  }

  // Forgets the frames queued, once no worker decodes into their samples.
  void DropQueued() {
    ahead_->Drop();
    ReleaseOutputs();
  }

  void ReleaseOutputs() {
    for (IMediaSample*& output : outputs_)
      if (output) std::exchange(output, nullptr)->Release();
  }

  // The oldest frame queued, decoded, to the output in its sample with the
  // marks of the sample it came in.
  HRESULT DeliverOldest() {
    const size_t slot = static_cast<size_t>(ahead_->Oldest() % ahead_->Capacity());
    Marks marks = marks_[slot];
    IMediaSample* output = std::exchange(outputs_[slot], nullptr);
    const bool decoded = ahead_->TakeOldest(nullptr, &refused_);
    if (!output) return E_UNEXPECTED;
    marks.Put(output);
    HRESULT hr = S_OK;
    if (decoded)
      output->SetActualDataLength(static_cast<LONG>(PictureBytes()));
    else
      hr = DecodeInto(refused_.data(), refused_.size(), output);
    if (hr == S_OK) hr = Output().Deliver(output);
    output->Release();
    return hr == S_FALSE ? S_OK : hr;  // a frame that does not decode is dropped
  }

  static constexpr LONG kSamplesDownstream = 3;

  JpegDecoder jpeg_;  // used on the streaming thread only
  // Decoding ahead, set up when connected to a file's pin and again as the
  // stream starts with another part of the budget; the rest on the
  // streaming thread.
  std::optional<DecoderThreadShare> share_;
  int workers_ = 0;  // the share's threads when the workers were set up
  std::unique_ptr<JpegDecoder[]> jpegs_;  // one for each worker
  std::unique_ptr<DecodeAhead> ahead_;
  std::vector<Marks> marks_;  // of the frames queued, by their number modulo the capacity
  std::vector<IMediaSample*> outputs_;  // the output samples of the frames queued, likewise
  int64_t next_ = 0;                    // the number of the next frame queued
  std::vector<BYTE> refused_;
};

PlatformClassRegistration g_registration(CLSID_MjpegDec, CreateComInstance<MjpegDecompressor>);

constexpr REGPINTYPES kTakes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_MJPG}};
FilterRegistrationEntry g_filter({CLSID_MjpegDec, u"MJPEG Decompressor", MERIT_NORMAL, FilterRole::Transform, kTakes,
                                  1, nullptr});

}  // namespace
