/*
 * Makes AVI files for tests in three ways and reads them back in two. TestPicture is the common
 * source: the same bottom-up pictures go through the AVIFile functions or through FFmpeg's
 * encoders and muxer, so a test can compare what comes out with what went in. The third way joins
 * RIFF chunks by hand for layouts such as OpenDML indexes. FrameReader reads through
 * AVIStreamGetFrame, while the FFmpeg decoding gives an independent result for the same file.
 * Failures in the FFmpeg helpers throw, whereas the AVIFile writers report through gtest.
 */
#include "avi_fixtures.h"

#include "avi_format.h"

#include <support/reference_dib.h>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <utility>

namespace avitest {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tobrix-avi-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs the string's writable buffer, and pattern holds
  // the real name only after this call.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error_code, remove_all reports a failed removal there instead of throwing a
  // filesystem_error out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

size_t Stride24(int width) {
  // Rounds the row up to a multiple of four bytes, as DIB rows require: width 2 gives 6 + 3 = 9,
  // cut to 8, while width 4 is already 12 and stays 12.
  return (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
}

// The result depends on the arguments alone, so a test can call this again to get the expected
// picture. Row 0 is the bottom of the image, and the padding at each row's end stays zero from the
// initial fill.
Bytes TestPicture(int width, int height, int frame) {
  Bytes bits(Stride24(width) * static_cast<size_t>(height), 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = bits.data() + Stride24(width) * static_cast<size_t>(y) + static_cast<size_t>(x) * 3;
      // Smooth ramps that move with the frame, so lossy codecs keep them
      // recognisable, plus a block whose place tells the frame number.
      p[0] = static_cast<uint8_t>(x * 255 / std::max(1, width - 1));
      // The max keeps a picture one pixel high from dividing by zero; the blue ramp above guards
      // its width likewise.
      p[1] = static_cast<uint8_t>(y * 255 / std::max(1, height - 1));
      // One red value for the whole picture. Since 37 is odd, the values repeat only after 256
      // frames; frame 7 gives 259, which is stored as 3.
      p[2] = static_cast<uint8_t>((frame * 37) & 0xFF);
      // The block is eight pixels wide in the lowest eight rows, and its column wraps around. At
      // width 32 there are four columns, so frame 5 lights x 8 to 15. Below width 8 the only
      // column is 0, and the block covers the full width in each frame.
      if (x / 8 == frame % std::max(1, width / 8) && y < 8) p[0] = p[1] = 255;
    }
  return bits;
}

BITMAPINFOHEADER DibHeader(int width, int height, int bitCount, DWORD compression) {
  BITMAPINFOHEADER h{};
  h.biSize = sizeof(h);
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = static_cast<WORD>(bitCount);
  h.biCompression = compression;
  // Rows are rounded up to whole 32-bit units: 2x2 at 24 bits gives (48 + 31) / 32 = 2 units, 8
  // bytes a row, 16 in all. A negative height means a top-down DIB, so only its magnitude counts
  // here. The formula is the uncompressed size, whatever the compression says.
  h.biSizeImage = static_cast<DWORD>(((static_cast<size_t>(width) * bitCount + 31) / 32 * 4) *
                                     static_cast<size_t>(height < 0 ? -height : height));
  return h;
}

// The tail, such as a palette or codec data, follows the header directly. biSize is left as given
// and does not grow with the tail.
Bytes FormatBlock(const BITMAPINFOHEADER& header, const Bytes& tail) {
  Bytes block(sizeof(header) + tail.size());
  std::memcpy(block.data(), &header, sizeof(header));
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!tail.empty()) std::memcpy(block.data() + sizeof(header), tail.data(), tail.size());
  return block;
}

AVISTREAMINFOA VideoInfo(int width, int height, DWORD rate, DWORD handler) {
  AVISTREAMINFOA info{};
  info.fccType = streamtypeVIDEO;
  info.fccHandler = handler;
  // Rate over scale is the frame rate, so with a scale of 1 the rate argument is plain frames per
  // second.
  info.dwScale = 1;
  info.dwRate = rate;
  info.dwQuality = 9999;
  // Room for one uncompressed 24-bit picture, even when the handler names a codec.
  info.dwSuggestedBufferSize = static_cast<DWORD>(Stride24(width) * static_cast<size_t>(height));
  info.rcFrame = {0, 0, width, height};
  return info;
}

// ASSERT_EQ returns from this function alone, which is why it must be void. A caller continues
// after a failure here unless it checks for one itself.
void WriteAvi(const std::string& path, const AVISTREAMINFOA& info, const Bytes& format,
              const std::vector<Sample>& samples) {
  PAVIFILE file = nullptr;
  ASSERT_EQ(AVIFileOpenA(&file, path.c_str(), OF_CREATE | OF_WRITE, nullptr), AVIERR_OK);
  PAVISTREAM stream = nullptr;
  AVISTREAMINFOA copy = info;
  ASSERT_EQ(AVIFileCreateStreamA(file, &stream, &copy), AVIERR_OK);
  ASSERT_EQ(AVIStreamSetFormat(stream, 0, const_cast<uint8_t*>(format.data()), static_cast<LONG>(format.size())),
            AVIERR_OK);
  // The index in the vector becomes the stream position, one sample per call, so samples must be
  // listed in stream order without gaps.
  for (size_t i = 0; i < samples.size(); ++i)
    ASSERT_EQ(AVIStreamWrite(stream, static_cast<LONG>(i), 1, const_cast<uint8_t*>(samples[i].data.data()),
                             static_cast<LONG>(samples[i].data.size()), samples[i].key ? AVIIF_KEYFRAME : 0, nullptr,
                             nullptr),
              AVIERR_OK);
  AVIStreamRelease(stream);
  AVIFileRelease(file);
}

// A constructor cannot use the ASSERT macros, since they return a value expression. Each step
// therefore records its failure with EXPECT and looks at the pointer it needs before going on;
// file() and stream() let a test see how far it got.
Recording::Recording(const std::string& path, int width, int height) : width_(width), height_(height) {
  EXPECT_EQ(AVIFileOpenA(&file_, path.c_str(), OF_CREATE | OF_WRITE, nullptr), AVIERR_OK);
  if (!file_) return;
  AVISTREAMINFOA info = VideoInfo(width, height, 25);
  EXPECT_EQ(AVIFileCreateStreamA(file_, &stream_, &info), AVIERR_OK);
  Bytes format = FormatBlock(DibHeader(width, height, 24));
  if (stream_) {
    EXPECT_EQ(AVIStreamSetFormat(stream_, 0, format.data(), static_cast<LONG>(format.size())), AVIERR_OK);
  }
}

HRESULT Recording::Write(int frame, LONG* samples, LONG* bytes) {
  Bytes picture = TestPicture(width_, height_, frame);
  // An uncompressed picture depends on no other, so each one is marked as a key frame. The two
  // output pointers are handed on as they came, null included.
  return AVIStreamWrite(stream_, frame, 1, picture.data(), static_cast<LONG>(picture.size()), AVIIF_KEYFRAME, samples,
                        bytes);
}

void Recording::Finish() {
  // The exchange clears the members as it releases them, so when the destructor calls Finish after
  // an explicit call, the old pointers are not released a second time. The stream goes before the
  // file that it belongs to.
  AVIStreamRelease(std::exchange(stream_, nullptr));
  AVIFileRelease(std::exchange(file_, nullptr));
}

std::vector<Bytes> WriteRgbAvi(const std::string& path, int width, int height, int frames) {
  std::vector<Bytes> pictures;
  std::vector<Sample> samples;
  for (int i = 0; i < frames; ++i) {
    pictures.push_back(TestPicture(width, height, i));
    // The sample takes its own copy of the picture, so later growth of the pictures vector cannot
    // disturb it, and the returned pictures are exactly the bytes handed to the writer.
    samples.push_back({pictures.back(), true});
  }
  WriteAvi(path, VideoInfo(width, height, 25), FormatBlock(DibHeader(width, height, 24)), samples);
  return pictures;
}

namespace {

// FFmpeg reports errors as negative numbers. Zero and above is success and may carry a value, such
// as the index from av_find_best_stream, so only the sign is tested.
void Check(int result, const char* what) {
  if (result < 0) throw std::runtime_error(std::string(what) + " failed: " + std::to_string(result));
}

// One frame in does not mean one packet out: an encoder with B-frames may hold frames back and
// then release several packets together. The loop takes what is ready and stops when the encoder
// wants more input or has ended. A null frame starts the final flush, after which the encoder
// accepts no more frames.
void WriteEncoded(AVFormatContext* out, AVCodecContext* encoder, AVStream* stream, AVFrame* frame) {
  Check(avcodec_send_frame(encoder, frame), "avcodec_send_frame");
  AVPacket* packet = av_packet_alloc();
  while (avcodec_receive_packet(encoder, packet) >= 0) {
    // The muxer may change the stream's time base when the header is written, so the packet's
    // times are converted to the value in force now.
    av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
    packet->stream_index = stream->index;
    // This call takes over the packet's data and leaves the packet blank, so the loop can reuse it
    // without an unref.
    Check(av_interleaved_write_frame(out, packet), "av_interleaved_write_frame");
  }
  av_packet_free(&packet);
}

}  // namespace

// The order of the steps matters: each encoder is opened before its parameters are copied to its
// stream, and both streams exist before the header is written. After that the frames go in, the
// encoders are flushed, and the trailer completes the file.
void WriteWithFfmpeg(const std::string& path, const std::string& encoderName, int width, int height, int frames,
                     bool withAudio, int gop, int bFrames, const std::vector<int>& dropped, FOURCC tag,
                     const std::string& options) {
  AVFormatContext* out = nullptr;
  Check(avformat_alloc_output_context2(&out, nullptr, "avi", path.c_str()), "avformat_alloc_output_context2");
  const AVCodec* codec = avcodec_find_encoder_by_name(encoderName.c_str());
  if (!codec) throw std::runtime_error("no encoder " + encoderName);
  AVStream* video = avformat_new_stream(out, nullptr);
  AVCodecContext* encoder = avcodec_alloc_context3(codec);
  encoder->width = width;
  encoder->height = height;
  encoder->time_base = {1, 25};
  encoder->framerate = {25, 1};
  encoder->gop_size = gop;
  encoder->max_b_frames = bFrames;
  encoder->thread_count = 1;
  // Raw video keeps the BGR order of a 24-bit DIB, and DV gets 4:2:0. Any other encoder gets the
  // first format it lists, so it must publish a list.
  encoder->pix_fmt = encoderName == "rawvideo" ? AV_PIX_FMT_BGR24
                     : encoderName == "dvvideo" ? AV_PIX_FMT_YUV420P
                                                : codec->pix_fmts[0];
  AVDictionary* settings = nullptr;
  Check(av_dict_parse_string(&settings, options.c_str(), "=", ":", 0), "encoder options");
  // avcodec_open2 removes the options it recognises from the dictionary. What remains is unknown
  // to the encoder, so the count is taken before the dictionary is freed, and a misspelt option
  // fails the test instead of being ignored.
  const int opened = avcodec_open2(encoder, codec, &settings);
  const bool allTaken = av_dict_count(settings) == 0;
  av_dict_free(&settings);
  Check(opened, "avcodec_open2");
  if (!allTaken) throw std::runtime_error("the encoder does not know every option of " + options);
  Check(avcodec_parameters_from_context(video->codecpar, encoder), "avcodec_parameters_from_context");
  video->time_base = encoder->time_base;
  // Set after the parameters are copied, which would overwrite it, and before the header is
  // written, which uses it. Zero leaves the choice to the muxer.
  if (tag) video->codecpar->codec_tag = tag;

  AVStream* audio = nullptr;
  AVCodecContext* audioEncoder = nullptr;
  constexpr int kSamplesPerFrame = 1920;  // 48 kHz at 25 fps
  if (withAudio) {
    const AVCodec* pcm = avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
    audio = avformat_new_stream(out, nullptr);
    audioEncoder = avcodec_alloc_context3(pcm);
    audioEncoder->sample_rate = 48000;
    audioEncoder->sample_fmt = AV_SAMPLE_FMT_S16;
    av_channel_layout_default(&audioEncoder->ch_layout, 2);
    // One tick is one sample, so the audio timestamps below are plain sample counts.
    audioEncoder->time_base = {1, 48000};
    Check(avcodec_open2(audioEncoder, pcm, nullptr), "avcodec_open2 audio");
    Check(avcodec_parameters_from_context(audio->codecpar, audioEncoder), "audio parameters");
    audio->time_base = audioEncoder->time_base;
  }
  Check(avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE), "avio_open");
  Check(avformat_write_header(out, nullptr), "avformat_write_header");

  AVFrame* frame = av_frame_alloc();
  frame->format = encoder->pix_fmt;
  frame->width = width;
  frame->height = height;
  // The format and size must be set first, because the buffer is allocated from them.
  Check(av_frame_get_buffer(frame, 0), "av_frame_get_buffer");
  SwsContext* scaler = sws_getContext(width, height, AV_PIX_FMT_BGR24, width, height, encoder->pix_fmt,
                                      SWS_BILINEAR, nullptr, nullptr, nullptr);
  AVFrame* sound = nullptr;
  if (withAudio) {
    sound = av_frame_alloc();
    sound->format = AV_SAMPLE_FMT_S16;
    sound->nb_samples = kSamplesPerFrame;
    av_channel_layout_copy(&sound->ch_layout, &audioEncoder->ch_layout);
    sound->sample_rate = 48000;
    Check(av_frame_get_buffer(sound, 0), "audio buffer");
  }
  for (int i = 0; i < frames; ++i) {
    Bytes picture = TestPicture(width, height, i);
    const int stride = static_cast<int>(Stride24(width));
    // The DIB is stored bottom row first, while FFmpeg expects the top row first. Starting at the
    // last stored row with a negative stride turns it over without a copy: a 2x2 picture has a
    // stride of 8, so the scaler reads offset 8, then offset 0.
    const uint8_t* planes[1] = {picture.data() + static_cast<size_t>(stride) * (height - 1)};
    const int strides[1] = {-stride};
    // The encoder may still hold a reference to the previous picture's buffer. This gives the
    // frame a buffer of its own in that case, so the scaler does not overwrite a picture waiting
    // to be encoded.
    Check(av_frame_make_writable(frame), "av_frame_make_writable");
    sws_scale(scaler, planes, strides, 0, height, frame->data, frame->linesize);
    frame->pts = i;
    // The timestamp advances for a dropped frame too, which makes the gap: dropping 2 of four
    // frames sends 0, 1 and 3. Audio is written for the dropped frame all the same.
    if (std::find(dropped.begin(), dropped.end(), i) == dropped.end()) WriteEncoded(out, encoder, video, frame);
    if (sound) {
      Check(av_frame_make_writable(sound), "audio writable");
      auto* samples = reinterpret_cast<int16_t*>(sound->data[0]);
      // The two channels are interleaved, hence twice the sample count. The ramp starts at a
      // different value in each frame and wraps in 16 bits: frame 33 starts at 33000, stored as
      // -32536.
      for (int s = 0; s < kSamplesPerFrame * 2; ++s) samples[s] = static_cast<int16_t>(i * 1000 + s);
      sound->pts = int64_t{i} * kSamplesPerFrame;
      WriteEncoded(out, audioEncoder, audio, sound);
    }
  }
  // Frames still held by the encoders must come out before the trailer is written, or the file
  // would lack its last pictures.
  WriteEncoded(out, encoder, video, nullptr);
  if (audioEncoder) WriteEncoded(out, audioEncoder, audio, nullptr);
  Check(av_write_trailer(out), "av_write_trailer");
  sws_freeContext(scaler);
  av_frame_free(&frame);
  av_frame_free(&sound);
  avcodec_free_context(&encoder);
  avcodec_free_context(&audioEncoder);
  // Freeing the format context does not close a file opened with avio_open, so it is closed here,
  // after the trailer and before the context that holds it goes.
  avio_closep(&out->pb);
  avformat_free_context(out);
}

namespace {

struct DecodedPicture {
  Bytes bits;
  // In ticks of the stream's time base, or AV_NOPTS_VALUE when FFmpeg can tell none.
  int64_t timestamp;
};

std::vector<DecodedPicture> DecodeWithTimestamps(const std::string& path) {
  AVFormatContext* in = nullptr;
  Check(avformat_open_input(&in, path.c_str(), nullptr, nullptr), "avformat_open_input");
  Check(avformat_find_stream_info(in, nullptr), "avformat_find_stream_info");
  const int index = av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  Check(index, "av_find_best_stream");
  const AVCodecParameters* parameters = in->streams[index]->codecpar;
  const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
  AVCodecContext* decoder = avcodec_alloc_context3(codec);
  Check(avcodec_parameters_to_context(decoder, parameters), "avcodec_parameters_to_context");
  Check(avcodec_open2(decoder, codec, nullptr), "avcodec_open2");
  const int width = parameters->width, height = parameters->height;
  std::vector<DecodedPicture> frames;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // Takes every picture that is ready, which may be none or several for one packet. Pictures come
  // out in display order, which differs from packet order when the stream has B-frames.
  auto drain = [&] {
    while (avcodec_receive_frame(decoder, frame) >= 0) {
      // Converted as the ffmpeg tool converts, into bottom-up DIB rows.
      frames.push_back({ReferenceDib(*frame, width, height), frame->best_effort_timestamp});
    }
  };
  while (av_read_frame(in, packet) >= 0) {
    // Packets of other streams are passed over, and a packet the decoder rejects is skipped
    // without ending the read. The unref below runs for all of them, as each read hands over a new
    // reference.
    if (packet->stream_index == index && avcodec_send_packet(decoder, packet) >= 0) drain();
    av_packet_unref(packet);
  }
  // A null packet tells the decoder that the input has ended, so the last drain gets the pictures
  // it kept for reordering.
  avcodec_send_packet(decoder, nullptr);
  drain();
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&decoder);
  avformat_close_input(&in);
  return frames;
}

}  // namespace

// Gives the decoded pictures only, without filling gaps, so the result can be shorter than the
// stream. ShownByFfmpeg is the one to use for comparing by position.
std::vector<Bytes> DecodeWithFfmpeg(const std::string& path) {
  std::vector<Bytes> pictures;
  for (DecodedPicture& picture : DecodeWithTimestamps(path)) pictures.push_back(std::move(picture.bits));
  return pictures;
}

std::vector<Bytes> ShownByFfmpeg(const std::string& path, int length) {
  std::vector<DecodedPicture> pictures = DecodeWithTimestamps(path);
  if (pictures.empty() || pictures.front().timestamp == AV_NOPTS_VALUE)
    throw std::runtime_error("FFmpeg gives no timestamp for the first picture of " + path);
  // The last pictures of a stream that reorders come out as the decoder is
  // drained, without a packet to take a timestamp from: each follows the
  // one before, as the ffmpeg tool places them.
  for (size_t i = 1; i < pictures.size(); ++i)
    if (pictures[i].timestamp == AV_NOPTS_VALUE) pictures[i].timestamp = pictures[i - 1].timestamp + 1;
  // Taken from the first picture, so that one always lands at position 0. With timestamps 1, 2 and
  // 4 and a length of 4, the pictures go to 0, 1 and 3, and position 2 then repeats the picture at
  // 1.
  const int64_t delay = pictures.front().timestamp;
  std::vector<Bytes> shown(static_cast<size_t>(length));
  std::vector<bool> decoded(shown.size(), false);
  for (DecodedPicture& picture : pictures) {
    const int64_t at = picture.timestamp - delay;
    if (at < 0 || at >= length)
      throw std::runtime_error("FFmpeg's picture at " + std::to_string(picture.timestamp) + " lies outside the file");
    shown[static_cast<size_t>(at)] = std::move(picture.bits);
    decoded[static_cast<size_t>(at)] = true;
  }
  // Starts at 1 because position 0 is filled by the first picture. Going upwards lets one picture
  // carry across a gap of several positions.
  for (size_t i = 1; i < shown.size(); ++i)
    if (!decoded[i]) shown[i] = shown[i - 1];
  return shown;
}

// Each step that fails returns early and leaves the later members null, so ok() is true only when
// the whole chain opened. Tests should look at it before asking for frames.
FrameReader::FrameReader(const std::string& path, const BITMAPINFOHEADER* wanted) {
  if (AVIFileOpenA(&file_, path.c_str(), OF_READ | OF_SHARE_DENY_WRITE, nullptr) != AVIERR_OK) return;
  if (AVIFileGetStream(file_, &stream_, streamtypeVIDEO, 0) != AVIERR_OK) return;
  getFrame_ = AVIStreamGetFrameOpen(stream_, const_cast<BITMAPINFOHEADER*>(wanted));
}

FrameReader::~FrameReader() {
  // Closed in the reverse of the opening order, since the frame getter works on the stream and the
  // stream on the file.
  if (getFrame_) AVIStreamGetFrameClose(getFrame_);
  AVIStreamRelease(stream_);
  AVIFileRelease(file_);
}

LONG FrameReader::Length() const {
  return stream_ ? AVIStreamLength(stream_) : -1;
}

const BITMAPINFOHEADER* FrameReader::Header(LONG position) {
  return static_cast<const BITMAPINFOHEADER*>(AVIStreamGetFrame(getFrame_, position));
}

// Copies the bits out, so the result stays valid when a later call reuses the frame buffer behind
// Header's pointer.
Bytes FrameReader::Frame(LONG position) {
  const BITMAPINFOHEADER* header = Header(position);
  if (!header) return {};
  // The pixels are taken to start right after the header, with no palette or masks between, and
  // biSizeImage must hold their full size.
  const auto* bits = reinterpret_cast<const uint8_t*>(header) + header->biSize;
  return Bytes(bits, bits + header->biSizeImage);
}

// A file that cannot be opened gives an empty result, the same as an empty file.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Compares at every byte offset and does not follow the chunk structure, so the same four bytes
// inside a chunk's data match too. For a list type such as "movi" the result points at the type,
// eight bytes after the start of the LIST.
int64_t FindChunk(const Bytes& file, const char id[4]) {
  for (size_t i = 0; i + 4 <= file.size(); ++i)
    if (std::memcmp(file.data() + i, id, 4) == 0) return static_cast<int64_t>(i);
  return -1;
}

void SpoilVideoChunk(const std::string& path, int position) {
  Bytes file = ReadFile(path);
  const int64_t movi = FindChunk(file, "movi");
  if (movi < 0) throw std::runtime_error("no movi list in " + path);
  int seen = 0;
  // The first chunk follows the four bytes of the list type. At least eight bytes must remain, for
  // the id and size.
  for (size_t at = static_cast<size_t>(movi) + 4; at + 8 <= file.size();) {
    const auto size = At<DWORD>(file, at + 4);
    // The counter moves only when the id matches, so position counts "00dc" chunks and ignores
    // audio or index chunks between them.
    if (std::memcmp(file.data() + at, "00dc", 4) == 0 && seen++ == position) {
      std::fill_n(file.begin() + static_cast<std::ptrdiff_t>(at + 8), size, uint8_t{0x5a});
      WriteFile(path, file);
      return;
    }
    // The size field leaves out the eight header bytes and the padding byte after an odd body: a
    // size of 5 moves on by 8 + 5 + 1 = 14.
    at += 8 + size + (size & 1);
  }
  throw std::runtime_error("no video chunk " + std::to_string(position) + " in " + path);
}

Bytes Chunk(const char id[4], const Bytes& body) {
  Bytes chunk(id, id + 4);
  // The size is that of the body without the padding byte: a body of 3 bytes is recorded as 3 but
  // makes a chunk of 12.
  const Bytes size = BytesOf(static_cast<DWORD>(body.size()));
  chunk.insert(chunk.end(), size.begin(), size.end());
  chunk.insert(chunk.end(), body.begin(), body.end());
  if (body.size() & 1) chunk.push_back(0);
  return chunk;
}

Bytes List(const char type[4], const Bytes& body) {
  // The list type counts as part of the body, so the recorded size is four more than the contents.
  // Riff works the same way.
  return Chunk("LIST", Join({Bytes(type, type + 4), body}));
}

Bytes Riff(const char type[4], const Bytes& body) {
  return Chunk("RIFF", Join({Bytes(type, type + 4), body}));
}

Bytes Join(std::initializer_list<Bytes> pieces) {
  Bytes joined;
  Append(&joined, pieces);
  return joined;
}

void Append(Bytes* to, std::initializer_list<Bytes> pieces) {
  // The initializer list holds copies of the pieces, so the target itself may be one of them.
  for (const Bytes& piece : pieces) to->insert(to->end(), piece.begin(), piece.end());
}

Bytes HeaderList(const std::vector<CraftedStream>& streams) {
  avifile::MainHeader main{};
  // 40000 microseconds a frame is 25 frames a second, in step with the rate of 25 over a scale of
  // 1 in each stream header below.
  main.dwMicroSecPerFrame = 40000;
  main.dwStreams = static_cast<DWORD>(streams.size());
  main.dwWidth = 2;
  main.dwHeight = 2;
  Bytes strls;
  for (const CraftedStream& stream : streams) {
    avifile::StreamHeader strh{};
    strh.fccType = stream.fccType;
    strh.fccHandler = stream.fccHandler;
    strh.dwScale = 1;
    strh.dwRate = 25;
    strh.dwStart = stream.dwStart;
    strh.dwSampleSize = stream.dwSampleSize;
    const Bytes strf = stream.format.empty() ? Bytes{} : Chunk("strf", stream.format);
    strls = Join({strls, List("strl", Join({Chunk("strh", BytesOf(strh)), strf, stream.moreStrl}))});
  }
  return List("hdrl", Join({Chunk("avih", BytesOf(main)), strls}));
}

Bytes CraftedVideoFormat() {
  return FormatBlock(DibHeader(2, 2, 24));
}

// OpenDML indexes hold absolute file offsets, so each position is worked out before the bytes are
// joined. The layout is the header list and first movi in RIFF AVI, then one RIFF AVIX per further
// movi, and in each movi the frames come before their ix00.
Bytes OpenDmlFile(int riffs, int frames) {
  using namespace avifile;
  const FOURCC frameId = StreamChunkId(0, 'd', 'b');
  auto headers = [&](const std::vector<SuperIndexEntry>& entries) {
    // The 4 is the entry size in 32-bit units: a 64-bit offset, a size and a duration make 16
    // bytes.
    Bytes indx = BytesOf(OdmlIndexHeader{4, 0, kIndexOfIndexes, static_cast<DWORD>(entries.size()), frameId});
    // Adds the 12 reserved zero bytes that stand between a super index's header and its entries.
    indx.resize(sizeof(OdmlIndexHeader) + 12);
    for (const SuperIndexEntry& entry : entries) Append(&indx, {BytesOf(entry)});
    return HeaderList({{streamtypeVIDEO, 0, 0, 0, CraftedVideoFormat(), Chunk("indx", indx)}});
  };
  // The headers' size does not depend on the entries' values, so the RIFFs
  // are laid out first and the super index filled in after.
  const size_t headerBytes = 12 + headers(std::vector<SuperIndexEntry>(static_cast<size_t>(riffs))).size();
  std::vector<SuperIndexEntry> entries;
  Bytes firstMovi, extensions;
  uint64_t pos = headerBytes;  // where the next movi list or RIFF AVIX starts
  for (int r = 0; r < riffs; ++r) {
    // Steps over the LIST header and its type, 12 bytes, and in later RIFFs also over the 12 bytes
    // of the RIFF AVIX header.
    const uint64_t moviData = pos + (r == 0 ? 0 : 12) + 12;
    Bytes chunks;
    // Base offset 0: the entries hold offsets from the file's start.
    Bytes ix = Join({BytesOf(OdmlIndexHeader{2, 0, kIndexOfChunks, static_cast<DWORD>(frames), frameId}),
                     BytesOf(uint64_t{0}), BytesOf(DWORD{0})});
    for (int f = 0; f < frames; ++f) {
      // Points at the frame's data, past its 8-byte chunk header. Frames lie 24 bytes apart, so
      // the second is at moviData + 32. The offset has 32 bits and a base of 0, so the whole file
      // must stay below 4 GiB.
      const auto dataAt = static_cast<DWORD>(moviData + chunks.size() + 8);
      // Frames are numbered through the whole file: with 3 frames per RIFF, the last in the second
      // is 1 * 3 + 2 = 5. The value is one byte, so it repeats after 256 frames.
      Append(&chunks, {Chunk("00db", Bytes(kCraftedFrameBytes, static_cast<uint8_t>(r * frames + f)))});
      Append(&ix, {BytesOf(StandardIndexEntry{dataAt, static_cast<DWORD>(kCraftedFrameBytes)})});
    }
    // Unlike the frame entries, this offset points at the ix00 chunk's header, and the size
    // includes those 8 bytes. The duration is the number of frames that this RIFF adds.
    entries.push_back({moviData + chunks.size(), static_cast<DWORD>(8 + ix.size()), static_cast<DWORD>(frames)});
    const Bytes movi = List("movi", Join({chunks, Chunk("ix00", ix)}));
    if (r == 0) {
      firstMovi = movi;
      pos += movi.size();
    } else {
      Append(&extensions, {Riff("AVIX", movi)});
      // The 12 bytes are the RIFF AVIX header around the list. Without them, each later RIFF's
      // offsets would fall short.
      pos += 12 + movi.size();
    }
  }
  // The headers are built again, now with the real entries. The number of entries is the same as
  // in the first pass, so the size is too, and the offsets computed from it hold.
  return Join({Riff("AVI ", Join({headers(entries), firstMovi})), extensions});
}

}  // namespace avitest
