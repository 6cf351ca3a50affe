/*
 * Turns each compressed video sample into one RGB24 picture through libavcodec. The input type
 * fixes the output size, which OutputTypes proposes and CheckTransform insists on. OnConnected
 * then builds the decoder, the packet, the frame and the padded buffer from the two connected
 * types, and has to succeed before samples come. For each sample, Transform hands the bytes to
 * DecodeInto, which tries DecodeDirect first and otherwise sends a packet, receives a frame and
 * converts it into the output sample.
 */
#include "device_decoder.h"
#include "codecs/decoder_thread_budget.h"
#include "packet_samples.h"
#include "rgb24_output.h"

#include <platform/stream_config.h>

#include <sched.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

DeviceDecoder::DeviceDecoder(const CLSID& clsid, const GUID& subtype, AVCodecID codec)
    : TransformFilter(clsid), subtype_(subtype), codec_(codec) {}

DeviceDecoder::~DeviceDecoder() {
  Close();
}

// The libav free functions accept null and set the pointer to null, so this may run again, or
// after OnConnected failed halfway. The thread share goes back only once the context that used its
// threads is gone.
void DeviceDecoder::Close() {
  av_frame_free(&frame_);
  av_packet_free(&packet_);
  avcodec_free_context(&context_);
  threadShare_.reset();
}

HRESULT DeviceDecoder::CheckInputType(const AM_MEDIA_TYPE& input) {
  const VIDEOINFOHEADER* format = VideoInfoOf(input);
  if (!(input.majortype == MEDIATYPE_Video) || !(input.subtype == subtype_) || !format)
    return VFW_E_TYPE_NOT_ACCEPTED;
  const BITMAPINFOHEADER& bih = format->bmiHeader;
  return SizeAccepted(bih.biWidth, std::abs(bih.biHeight)) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

std::vector<MediaType> DeviceDecoder::OutputTypes(const AM_MEDIA_TYPE& input) {
  const VIDEOINFOHEADER* in = VideoInfoOf(input);
  if (!in) return {};
  const SIZE size = OutputSize(in->bmiHeader.biWidth, std::abs(in->bmiHeader.biHeight));
  VIDEOINFOHEADER out = {};
  out.rcSource = out.rcTarget = {0, 0, size.cx, size.cy};
  out.AvgTimePerFrame = in->AvgTimePerFrame;
  BITMAPINFOHEADER& bih = out.bmiHeader;
  bih.biSize = sizeof(BITMAPINFOHEADER);
  bih.biWidth = size.cx;
  bih.biHeight = size.cy;
  bih.biPlanes = 1;
  bih.biBitCount = 24;
  bih.biCompression = BI_RGB;
  bih.biSizeImage = static_cast<DWORD>(Rgb24Stride(size.cx) * size.cy);
  // An interval of 0 leaves the bit rate at 0 and avoids the division. The product is capped to
  // fit a DWORD: 3840x2160 at 30 frames a second needs about 5.97e9 bits, so 4294967295 is stored.
  if (in->AvgTimePerFrame > 0)
    out.dwBitRate = static_cast<DWORD>(std::min<double>(0xFFFFFFFF, bih.biSizeImage * 8.0 * 1e7 / in->AvgTimePerFrame));
  MediaType type(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, out);
  type.get().bFixedSizeSamples = TRUE;
  type.get().lSampleSize = bih.biSizeImage;
  return {type};
}

// Size must match exactly, the height's sign included, because DecodeInto lays rows out for the
// one picture that OutputTypes describes.
HRESULT DeviceDecoder::CheckTransform(const AM_MEDIA_TYPE& input, const AM_MEDIA_TYPE& output) {
  const VIDEOINFOHEADER* in = VideoInfoOf(input);
  const VIDEOINFOHEADER* out = VideoInfoOf(output);
  if (!in || !out || !(output.majortype == MEDIATYPE_Video) || !(output.subtype == MEDIASUBTYPE_RGB24))
    return VFW_E_TYPE_NOT_ACCEPTED;
  const SIZE size = OutputSize(in->bmiHeader.biWidth, std::abs(in->bmiHeader.biHeight));
  const BITMAPINFOHEADER& bih = out->bmiHeader;
  const bool same = bih.biBitCount == 24 && bih.biCompression == BI_RGB && bih.biWidth == size.cx &&
                    bih.biHeight == size.cy;
  return same ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT DeviceDecoder::OnConnected() {
  Close();
  const AVCodec* decoder = avcodec_find_decoder(codec_);
  if (!decoder) return E_FAIL;
  context_ = avcodec_alloc_context3(decoder);
  packet_ = av_packet_alloc();
  frame_ = av_frame_alloc();
  if (!context_ || !packet_ || !frame_) return E_OUTOFMEMORY;
  const BITMAPINFOHEADER& in = Input().ConnectedType().VideoInfo()->bmiHeader;
  // The size and the thread settings have to be in the context before avcodec_open2, which reads
  // them.
  context_->width = in.biWidth;
  context_->height = std::abs(in.biHeight);
  // Slice threads only: frame threads would hold frames back, and a live
  // source wants each frame out as soon as it came in.
  context_->thread_type = FF_THREAD_SLICE;
  context_->thread_count = 1;
  if (DecoderHasThreads(decoder)) {
    threadShare_.emplace();
    context_->thread_count = threadShare_->threads();
  }
  if (avcodec_open2(context_, decoder, nullptr) < 0) return E_FAIL;
  const BITMAPINFOHEADER& out = Output().ConnectedType().VideoInfo()->bmiHeader;
  output_ = {out.biWidth, out.biHeight};
  // A first size from the type's sample size; DecodeInto enlarges the buffer when a sample turns
  // out longer.
  padded_.assign(Input().ConnectedType().get().lSampleSize + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  return S_OK;
}

HRESULT DeviceDecoder::Transform(IMediaSample* input, IMediaSample* output) {
  BYTE* source = nullptr;
  input->GetPointer(&source);
  const LONG length = input->GetActualDataLength();
  if (!source || length <= 0) return S_FALSE;
  return DecodeInto(source, static_cast<size_t>(length), output, input);
}

// `input` is the sample that owns `source`, or null when there is none to hold on to; the bytes
// are then copied.
HRESULT DeviceDecoder::DecodeInto(const BYTE* source, size_t length, IMediaSample* output, IMediaSample* input) {
  BYTE* target = nullptr;
  output->GetPointer(&target);
  const LONG stride = Rgb24Stride(output_.cx);
  // A packet's size is an int, hence the bound on the length.
  if (!target || length > INT32_MAX || output->GetSize() < stride * output_.cy) return S_FALSE;
  // True means that the picture is already in `target`, and libavcodec is not used for this
  // sample.
  if (DecodeDirect(source, length, target, stride)) {
    output->SetActualDataLength(stride * output_.cy);
    return S_OK;
  }
  packet_->buf = input ? ReferencePacketBytes(input, source, static_cast<LONG>(length)) : nullptr;
  if (packet_->buf) {
    packet_->data = const_cast<uint8_t*>(source);  // libavcodec only reads a packet's data
  } else {
    if (padded_.size() < length + AV_INPUT_BUFFER_PADDING_SIZE)
      padded_.resize(length + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::memcpy(padded_.data(), source, length);
    // libavcodec may read past a packet's end, so the padding is cleared each time: after a packet
    // of 5000 bytes, one of 1000 would otherwise be followed by old data.
    std::memset(padded_.data() + length, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    packet_->data = padded_.data();
  }
  packet_->size = static_cast<int>(length);
  const int sent = avcodec_send_packet(context_, packet_);
  // Done whether or not the send succeeded: it drops the reference on the sample's buffer and
  // blanks the packet for the next call.
  av_packet_unref(packet_);
  // A frame that does not decode is dropped; the next one may.
  if (sent < 0) return S_FALSE;
  if (avcodec_receive_frame(context_, frame_) < 0) return S_FALSE;
  const bool converted =
      converter_.Convert(DibPictureConverter::Of(*frame_), target, output_.cx, output_.cy, 24, false);
  // Only after the conversion, which reads the picture from the frame's own buffers.
  av_frame_unref(frame_);
  if (!converted) return S_FALSE;
  output->SetActualDataLength(stride * output_.cy);
  return S_OK;
}
