#include "avi_video_decoder.h"

#include "avi_dib_converter.h"
#include "codecs/decoder_thread_budget.h"
#include "fourcc_codecs.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
}

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace avifile {
namespace {

// Decoded pictures larger than this are refused, whatever a file claims.
constexpr int64_t kMaxPixels = int64_t{1} << 26;

// The NAL unit types of an H.264 packet, in Annex B form (start codes) or
// with big-endian lengths of lengthSize bytes before each unit.
template <class Visit>
void ForEachNalType(const BYTE* data, size_t size, int lengthSize, Visit visit) {
  if (lengthSize > 0) {
    for (size_t at = 0; at + static_cast<size_t>(lengthSize) < size;) {
      size_t length = 0;
      for (int i = 0; i < lengthSize; ++i) length = length << 8 | data[at + static_cast<size_t>(i)];
      at += static_cast<size_t>(lengthSize);
      if (length == 0 || length > size - at) return;
      visit(data[at] & 0x1F);
      at += length;
    }
    return;
  }
  for (size_t at = 0; at + 3 < size; ++at)
    if (data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1) visit(data[at + 3] & 0x1F);
}

// The closed_gov bit of the first MPEG-4 group of VOPs header in a packet:
// 18 bits of time code follow its start code, then the bit.
bool HasClosedMpeg4Group(const BYTE* data, size_t size) {
  for (size_t at = 0; at + 6 < size; ++at)
    if (data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1 && data[at + 3] == 0xB3)
      return (data[at + 6] >> 5) & 1;
  return false;
}

// Whether an MPEG-4 video object layer header in the data declares low
// delay: no B-VOPs, so pictures come out in the order they are coded. Its
// flag follows a few fields of fixed size after the start code.
bool DeclaresMpeg4LowDelay(const BYTE* data, size_t size) {
  for (size_t at = 0; at + 8 < size; ++at) {
    if (data[at] != 0 || data[at + 1] != 0 || data[at + 2] != 1 || (data[at + 3] & 0xF0) != 0x20) continue;
    const BYTE* bits = data + at + 4;
    const size_t available = (size - at - 4) * 8;
    size_t bit = 0;
    auto read = [&](int count) {
      unsigned value = 0;
      for (int i = 0; i < count && bit < available; ++i, ++bit)
        value = value << 1 | ((bits[bit / 8] >> (7 - bit % 8)) & 1);
      return value;
    };
    read(1 + 8);                  // random access, object type
    if (read(1)) read(4 + 3);     // layer identifier: version, priority
    if (read(4) == 15) read(16);  // aspect ratio: an extended pixel shape
    if (!read(1)) return false;   // no control parameters: no flag
    read(2);                      // chroma format
    return bit < available && read(1) == 1;
  }
  return false;
}

// The largest picture a stream's decoder may make: a few times what the
// format declares (headers that understate the coded size exist) and at
// least a megapixel. Without a bound tied to the file, a few damaged bytes
// of a small file make the decoder work on pictures of kMaxPixels each.
int64_t PictureLimit(const BITMAPINFOHEADER& header) {
  const int64_t declared = int64_t{header.biWidth} * std::abs(int64_t{header.biHeight});
  return std::clamp<int64_t>(4 * declared, int64_t{1} << 20, kMaxPixels);
}

}  // namespace

std::unique_ptr<VideoDecoder> VideoDecoder::Create(const BITMAPINFOHEADER& header, const BYTE* format,
                                                   size_t formatSize, FOURCC handler) {
  AVCodecID id = CodecIdFromFourcc(header.biCompression);
  if (id == AV_CODEC_ID_NONE) id = CodecIdFromFourcc(handler);
  const AVCodec* codec = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_decoder(id);
  if (!codec) return nullptr;
  // Codec data (MPEG-4 and H.264 headers, HuffYUV tables, ...) follows the
  // 40 bytes of the bitmap header in the format block. Writers count it in
  // biSize or not, so biSize does not tell where it starts.
  const size_t headerSize = sizeof(BITMAPINFOHEADER);
  const BYTE* extradata = format + headerSize;
  const size_t extradataSize = formatSize > headerSize ? formatSize - headerSize : 0;
  std::unique_ptr<VideoDecoder> decoder = Open(codec, header, extradata, extradataSize);
  // Writers also leave zero bytes there (a colour entry that a compressed
  // format has no use for), which some decoders (FFV1) take for a global
  // header and refuse. Zeros carry no codec data.
  if (!decoder && extradataSize > 0 &&
      std::all_of(extradata, extradata + extradataSize, [](BYTE b) { return b == 0; }))
    decoder = Open(codec, header, nullptr, 0);
  return decoder;
}

std::unique_ptr<VideoDecoder> VideoDecoder::Open(const AVCodec* codec, const BITMAPINFOHEADER& header,
                                                 const BYTE* extradata, size_t extradataSize) {
  std::unique_ptr<VideoDecoder> decoder(new VideoDecoder());
  decoder->context_ = avcodec_alloc_context3(codec);
  decoder->frame_ = av_frame_alloc();
  decoder->packet_ = av_packet_alloc();
  if (!decoder->context_ || !decoder->frame_ || !decoder->packet_) return nullptr;
  AVCodecContext* context = decoder->context_;
  context->codec_tag = header.biCompression;
  context->width = header.biWidth;
  context->height = header.biHeight < 0 ? -header.biHeight : header.biHeight;
  context->bits_per_coded_sample = header.biBitCount;
  context->max_pixels = PictureLimit(header);
  // Frame threads decode pictures side by side when reading in order, and
  // stay exact for random access, which waits for a packet more a thread
  // before the first picture comes. A fetch in a stream of intra frames
  // decodes its own frame alone, so there frame threads would only make it
  // decode a thread's worth more; such decoders keep to slice threads (and
  // the Motion JPEG one must give each picture at once for its frames that
  // libjpeg-turbo refuses).
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec->id);
  const bool intraOnly = descriptor && (descriptor->props & AV_CODEC_PROP_INTRA_ONLY);
  context->thread_type = intraOnly ? FF_THREAD_SLICE : FF_THREAD_FRAME | FF_THREAD_SLICE;
  context->thread_count = 1;
  if (DecoderHasThreads(codec)) {
    decoder->threadShare_.emplace();
    context->thread_count = decoder->threadShare_->threads();
  }
  if (extradataSize > 0) {
    context->extradata = static_cast<uint8_t*>(av_mallocz(extradataSize + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!context->extradata) return nullptr;
    std::memcpy(context->extradata, extradata, extradataSize);
    context->extradata_size = static_cast<int>(extradataSize);
  }
  if (codec->id == AV_CODEC_ID_MPEG4 && !decoder->OpenUnpacker()) return nullptr;
  if (avcodec_open2(context, codec, nullptr) < 0) return nullptr;
  decoder->reorders_ = descriptor && (descriptor->props & AV_CODEC_PROP_REORDER);
  if (codec->id == AV_CODEC_ID_MJPEG) decoder->jpeg_ = std::make_unique<JpegDecoder>();
  return decoder;
}

// The unpacker sees the codec data first and takes the packed mark out of it,
// so that the decoder is given an ordinary stream.
bool VideoDecoder::OpenUnpacker() {
  const AVBitStreamFilter* filter = av_bsf_get_by_name("mpeg4_unpack_bframes");
  if (!filter || av_bsf_alloc(filter, &unpacker_) < 0 ||
      avcodec_parameters_from_context(unpacker_->par_in, context_) < 0 || av_bsf_init(unpacker_) < 0)
    return false;
  const AVCodecParameters* unpacked = unpacker_->par_out;
  if (unpacked->extradata_size == context_->extradata_size && context_->extradata)
    std::memcpy(context_->extradata, unpacked->extradata, static_cast<size_t>(unpacked->extradata_size));
  return true;
}

VideoDecoder::~VideoDecoder() {
  av_bsf_free(&unpacker_);
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  avcodec_free_context(&context_);
}

void VideoDecoder::Flush() {
  sent_ = JpegFrame{};
  received_ = JpegFrame{};
  avcodec_flush_buffers(context_);
  if (unpacker_) av_bsf_flush(unpacker_);
}

bool VideoDecoder::Send(const BYTE* data, size_t size, int64_t position) {
  static_assert(kPadding >= AV_INPUT_BUFFER_PADDING_SIZE);
  if (!data) return SendPacket(nullptr);
  // Every Motion JPEG frame is a picture of its own: it is held until
  // Convert gives it the DIB to decode into.
  if (jpeg_) {
    sent_ = JpegFrame{data, size, position};
    return true;
  }
  return SendToFfmpeg(data, size, position);
}

bool VideoDecoder::SendToFfmpeg(const BYTE* data, size_t size, int64_t position) {
  av_packet_unref(packet_);
  packet_->data = const_cast<BYTE*>(data);
  packet_->size = static_cast<int>(size);
  packet_->pts = position;
  packet_->dts = position;
  return SendPacket(packet_);
}

// A packet, or null for the end, to the decoder through the unpacker where
// there is one: it gives one packet for each that it takes.
bool VideoDecoder::SendPacket(AVPacket* packet) {
  if (!unpacker_) return avcodec_send_packet(context_, packet) >= 0;
  if (av_bsf_send_packet(unpacker_, packet) < 0) return false;
  bool sent = packet == nullptr;
  while (av_bsf_receive_packet(unpacker_, packet_) >= 0) {
    sent = avcodec_send_packet(context_, packet_) >= 0;
    av_packet_unref(packet_);
  }
  return sent && (packet || avcodec_send_packet(context_, nullptr) >= 0);
}

bool VideoDecoder::Receive(int64_t* position) {
  if (sent_.data) {
    received_ = sent_;
    sent_ = JpegFrame{};
    *position = received_.position;
    return true;
  }
  received_ = JpegFrame{};
  if (avcodec_receive_frame(context_, frame_) < 0) return false;
  pictureSeen_ = true;
  *position = frame_->pts != AV_NOPTS_VALUE ? frame_->pts : -1;
  return true;
}

int VideoDecoder::ReorderDepth() const {
  return reorders_ && context_ ? context_->has_b_frames : 0;
}

bool VideoDecoder::StartsClosedGroup(const BYTE* data, size_t size) const {
  if (!reorders_ || (pictureSeen_ && context_->has_b_frames == 0)) return true;
  if (context_->codec_id == AV_CODEC_ID_MPEG4)
    return HasClosedMpeg4Group(data, size) || DeclaresMpeg4LowDelay(data, size) ||
           DeclaresMpeg4LowDelay(context_->extradata, static_cast<size_t>(context_->extradata_size));
  if (context_->codec_id != AV_CODEC_ID_H264) return false;
  // An avcC record in the codec data means length-prefixed units.
  const int lengthSize =
      context_->extradata_size > 4 && context_->extradata[0] == 1 ? (context_->extradata[4] & 3) + 1 : 0;
  bool idr = false;
  ForEachNalType(data, size, lengthSize, [&](int type) { idr = idr || type == 5; });
  return idr;
}

bool VideoDecoder::Convert(BYTE* bits, int width, int height, int bitCount, bool topDown) {
  if (!received_.data) return ConvertFfmpegPicture(bits, width, height, bitCount, topDown);
  const JpegFrame frame = received_;
  received_ = JpegFrame{};
  if (jpeg_->Decode(frame.data, frame.size, bits, width, height, bitCount, DibStride(width, bitCount), topDown))
    return true;
  // FFmpeg decodes what libjpeg-turbo refuses: it joins two fields into one
  // picture, conceals damage and takes the rarer kinds of JPEG.
  if (!SendToFfmpeg(frame.data, frame.size, frame.position) || avcodec_receive_frame(context_, frame_) < 0)
    return false;
  return ConvertFfmpegPicture(bits, width, height, bitCount, topDown);
}

bool VideoDecoder::ConvertFfmpegPicture(BYTE* bits, int width, int height, int bitCount, bool topDown) {
  return converter_.Convert(DibPictureConverter::Of(*frame_), bits, width, height, bitCount, topDown);
}

}  // namespace avifile
