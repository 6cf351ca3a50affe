/*
 * Encodes small synthetic clips, decodes them again for comparison, and builds graphs that play
 * them. WriteMediaFile opens the encoders, writes the header, interleaves silent audio with drawn
 * pictures, then flushes the encoders before the trailer. Reference pictures come either from the
 * FFmpeg libraries in this process or from the ffmpeg program through a pipe, and both routes
 * return an empty list when the file can't be opened. FilePlayback connects a file source through
 * to a null renderer, with an EndWatch before the renderer whose counter tells the waiting test
 * that the stream has ended. Playbacks share one FrameRecorder, which is cleared before each run.
 */
#include "media_fixtures.h"

#include <support/reference_dib.h>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace {

// A picture that differs in every frame: a diagonal ramp that moves and a
// block whose place codes the frame index.
void DrawFrame(AVFrame* frame, int index) {
  // The ramp wraps at 256 and moves by 5 levels a frame, so neighbouring frames differ over the
  // whole luma plane.
  for (int y = 0; y < frame->height; ++y)
    for (int x = 0; x < frame->width; ++x)
      frame->data[0][y * frame->linesize[0] + x] = static_cast<uint8_t>((x + 2 * y + 5 * index) & 0xFF);
  const AVPixFmtDescriptor* pixels = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
  // The shift rounds up so that odd sizes keep their last chroma column and row: a width of 65 in
  // 4:2:0 has 33 chroma columns.
  const int chromaWidth = AV_CEIL_RSHIFT(frame->width, pixels->log2_chroma_w);
  const int chromaHeight = AV_CEIL_RSHIFT(frame->height, pixels->log2_chroma_h);
  for (int plane = 1; plane < 3; ++plane)
    for (int y = 0; y < chromaHeight; ++y)
      for (int x = 0; x < chromaWidth; ++x)
        frame->data[plane][y * frame->linesize[plane] + x] = static_cast<uint8_t>(128 + (plane == 1 ? x - y : y - x + index));
  // The block walks left to right, then down a row. At 160x120 there are 10 places across, so
  // frame 11 puts it at x = 16, y = 16. The two max calls keep the divisors above zero for
  // pictures smaller than a block or two, and the loops below clip the block at the edges.
  const int block = 16, across = std::max(1, frame->width / block);
  const int bx = (index % across) * block, by = ((index / across) * block) % std::max(block, frame->height - block);
  for (int y = by; y < std::min(by + block, frame->height); ++y)
    for (int x = bx; x < std::min(bx + block, frame->width); ++x) frame->data[0][y * frame->linesize[0] + x] = 235;
}

// Format and size must be set before av_frame_get_buffer, which computes the planes from them. The
// caller frees the frame.
AVFrame* NewPicture(AVPixelFormat format, int width, int height) {
  AVFrame* frame = av_frame_alloc();
  frame->format = format;
  frame->width = width;
  frame->height = height;
  if (av_frame_get_buffer(frame, 0) < 0) ADD_FAILURE() << "picture of " << width << "x" << height;
  return frame;
}

// FFmpeg reports errors as negative values. The failure is recorded without stopping, so the
// caller runs on to its cleanup.
void Check(int result, const char* what) {
  if (result < 0) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(result, text, sizeof text);
    ADD_FAILURE() << what << ": " << text;
  }
}

// Owns the codec context only; the stream belongs to the muxer and goes when the muxer is freed.
struct Encoder {
  AVCodecContext* context = nullptr;
  AVStream* stream = nullptr;
  ~Encoder() { avcodec_free_context(&context); }
};

// Sends the encoder's packets to the muxer; `last` is the pts of the final
// frame, whose duration `lastShare` may shorten.
void Drain(AVFormatContext* muxer, Encoder& encoder, AVPacket* packet, int64_t last, double lastShare) {
  // The loop ends both when the encoder wants more input and when it is fully flushed, so the same
  // function serves between frames and at the end.
  while (avcodec_receive_packet(encoder.context, packet) == 0) {
    if (encoder.context->codec_type == AVMEDIA_TYPE_VIDEO) {
      packet->duration = 1;
      // One frame is one tick in the encoder's base, so a fraction of it can't be written there.
      // Zero marks the packet and survives the rescaling; the share is then taken in stream ticks.
      // With a base of 1/1000 s at 30000/1001, a frame is 33 ticks and a share of 701/1001 gives
      // 23.
      if (lastShare > 0 && packet->pts == last) packet->duration = 0;  // set below, in the stream's base
    }
    // The stream's base is read here, after the header was written, because avformat_write_header
    // may replace the one that was asked for.
    av_packet_rescale_ts(packet, encoder.context->time_base, encoder.stream->time_base);
    if (encoder.context->codec_type == AVMEDIA_TYPE_VIDEO && lastShare > 0 && packet->duration == 0)
      packet->duration = std::llround(lastShare * av_rescale_q(1, encoder.context->time_base, encoder.stream->time_base));
    packet->stream_index = encoder.stream->index;
    // The muxer takes over the packet's reference and leaves it blank, so the same AVPacket can be
    // filled again without an unref.
    Check(av_interleaved_write_frame(muxer, packet), "write");
  }
}

void OpenVideo(AVFormatContext* muxer, Encoder& video, const ClipRecipe& recipe) {
  const AVCodec* codec = avcodec_find_encoder_by_name(recipe.codec);
  ASSERT_NE(codec, nullptr) << recipe.codec;
  video.stream = avformat_new_stream(muxer, nullptr);
  video.context = avcodec_alloc_context3(codec);
  AVCodecContext* c = video.context;
  c->width = recipe.width;
  c->height = recipe.height;
  // The time base is the inverse of the rate, so a pts step of 1 is one frame.
  c->time_base = {recipe.rateDen, recipe.rateNum};
  c->framerate = {recipe.rateNum, recipe.rateDen};
  // Later choices win: the encoder's first format, then the one set for dvvideo, then whatever the
  // recipe names.
  c->pix_fmt = codec->pix_fmts ? codec->pix_fmts[0] : AV_PIX_FMT_YUV420P;
  if (std::string(recipe.codec) == "dvvideo") c->pix_fmt = AV_PIX_FMT_YUV411P;
  if (recipe.pixels) c->pix_fmt = av_get_pix_fmt(recipe.pixels);
  c->gop_size = recipe.gop;
  c->max_b_frames = recipe.bFrames;
  c->bit_rate = 800000;
  c->thread_count = 1;
  if (std::string(recipe.codec) == "libx264") av_opt_set(c->priv_data, "preset", "veryfast", 0);
  if (std::string(recipe.codec).rfind("libvpx", 0) == 0) av_opt_set(c->priv_data, "deadline", "realtime", 0);
  // Containers with this flag, such as MP4, keep the codec's setup data in their header. The
  // encoder has to know before it is opened.
  if (muxer->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  Check(avcodec_open2(c, codec, nullptr), "open video encoder");
  // Copied only after opening, when the encoder has filled in its setup data.
  avcodec_parameters_from_context(video.stream->codecpar, c);
  video.stream->time_base = c->time_base;
  // A variable-rate clip leaves the average unset, since the nominal rate would overstate it.
  if (!recipe.variableRate) video.stream->avg_frame_rate = c->framerate;
}

void OpenAudio(AVFormatContext* muxer, Encoder& audio, const ClipRecipe& recipe) {
  const AVCodec* codec = avcodec_find_encoder_by_name(recipe.audio);
  ASSERT_NE(codec, nullptr) << recipe.audio;
  audio.stream = avformat_new_stream(muxer, nullptr);
  audio.context = avcodec_alloc_context3(codec);
  AVCodecContext* c = audio.context;
  // The detector test expects exactly this rate and the two channels set below.
  c->sample_rate = 44100;
  c->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
  av_channel_layout_default(&c->ch_layout, 2);
  c->bit_rate = 128000;
  // Audio timestamps count samples.
  c->time_base = {1, c->sample_rate};
  if (muxer->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  Check(avcodec_open2(c, codec, nullptr), "open audio encoder");
  avcodec_parameters_from_context(audio.stream->codecpar, c);
  audio.stream->time_base = c->time_base;
}

}  // namespace

void WriteMediaFile(const std::string& path, const ClipRecipe& recipe) {
  av_log_set_level(AV_LOG_ERROR);
  AVFormatContext* muxer = nullptr;
  Check(avformat_alloc_output_context2(&muxer, nullptr, recipe.container, path.c_str()), "muxer");
  ASSERT_NE(muxer, nullptr);
  Encoder video, audio;
  // Streams are numbered in the order they are created, so the order of these calls decides
  // whether audio is stream 0.
  if (recipe.audio && recipe.audioFirst) OpenAudio(muxer, audio, recipe);
  OpenVideo(muxer, video, recipe);
  if (recipe.audio && !recipe.audioFirst) OpenAudio(muxer, audio, recipe);
  Check(avio_open(&muxer->pb, path.c_str(), AVIO_FLAG_WRITE), "create");
  Check(avformat_write_header(muxer, nullptr), "header");

  AVFrame* frame = NewPicture(video.context->pix_fmt, recipe.width, recipe.height);
  // Formats other than three planes of 8 bits are drawn in 4:4:4 first.
  const AVPixFmtDescriptor* pixels = av_pix_fmt_desc_get(video.context->pix_fmt);
  // The drawing functions write three separate 8-bit planes. Packed, RGB, deeper and semi-planar
  // formats such as NV12, where both chroma components share plane 1, go through the converter
  // instead.
  const bool drawn = pixels->nb_components == 3 && (pixels->flags & AV_PIX_FMT_FLAG_PLANAR) &&
                     !(pixels->flags & AV_PIX_FMT_FLAG_RGB) && pixels->comp[0].depth == 8 &&
                     pixels->comp[1].plane == 1 && pixels->comp[2].plane == 2;
  AVFrame* drawing = drawn ? nullptr : NewPicture(AV_PIX_FMT_YUV444P, recipe.width, recipe.height);
  SwsContext* converter = drawn ? nullptr
                                : sws_getContext(recipe.width, recipe.height, AV_PIX_FMT_YUV444P, recipe.width,
                                                 recipe.height, video.context->pix_fmt, SWS_BICUBIC, nullptr, nullptr,
                                                 nullptr);
  AVFrame* sound = nullptr;
  if (audio.context) {
    sound = av_frame_alloc();
    sound->format = audio.context->sample_fmt;
    // Encoders that accept any number of samples, such as PCM, report a frame size of 0 and get
    // 1024.
    sound->nb_samples = audio.context->frame_size > 0 ? audio.context->frame_size : 1024;
    av_channel_layout_copy(&sound->ch_layout, &audio.context->ch_layout);
    sound->sample_rate = audio.context->sample_rate;
    Check(av_frame_get_buffer(sound, 0), "audio frame");
  }
  AVPacket* packet = av_packet_alloc();
  int64_t samples = 0;
  for (int i = 0; i < recipe.frames; ++i) {
    // The encoder may still hold a reference to the previous picture; this gives the frame a
    // buffer of its own before it is drawn over.
    av_frame_make_writable(frame);
    (recipe.draw ? recipe.draw : DrawFrame)(drawing ? drawing : frame, i);
    if (drawing) sws_scale(converter, drawing->data, drawing->linesize, 0, recipe.height, frame->data, frame->linesize);
    frame->pts = recipe.variableRate ? i + i / 2 : i;
    Check(avcodec_send_frame(video.context, frame), "encode");
    Drain(muxer, video, packet, recipe.frames - 1, recipe.lastFrameShare);
    // Audio up to the video's time, so the two interleave; after the last
    // frame, the rest of a longer audio stream.
    const bool last = i == recipe.frames - 1;
    // Cross-multiplied to compare times in whole numbers. At 25 fps after frame 0, mp2 frames of
    // 1152 samples give 0 < 44100, then 28800 < 44100, then 57600, which stops: two audio frames
    // cover the first 1764 samples.
    while (sound && (samples * recipe.rateNum < int64_t{i + 1} * recipe.rateDen * sound->sample_rate ||
                     (last && samples < recipe.audioSeconds * sound->sample_rate))) {
      av_frame_make_writable(sound);
      // Planar formats have one plane per channel, interleaved ones only the first, so null planes
      // are skipped.
      for (int c = 0; c < sound->ch_layout.nb_channels; ++c)
        if (sound->data[c]) std::fill(sound->data[c], sound->data[c] + sound->linesize[0], uint8_t(0));
      sound->pts = samples;
      samples += sound->nb_samples;
      Check(avcodec_send_frame(audio.context, sound), "encode audio");
      // The pts of -1 and share of 0 switch off the last-frame handling, which is for video.
      Drain(muxer, audio, packet, -1, 0);
    }
  }
  // A null frame starts the flush. Without it, pictures held back for B-frames would be missing
  // from the file.
  avcodec_send_frame(video.context, nullptr);
  Drain(muxer, video, packet, recipe.frames - 1, recipe.lastFrameShare);
  if (sound) {
    avcodec_send_frame(audio.context, nullptr);
    Drain(muxer, audio, packet, -1, 0);
  }
  // The trailer needs the output still open and all packets written, so closing and freeing come
  // after it. The frees accept the null pointers left when there was no conversion or no sound.
  Check(av_write_trailer(muxer), "trailer");
  av_packet_free(&packet);
  av_frame_free(&frame);
  av_frame_free(&drawing);
  sws_freeContext(converter);
  av_frame_free(&sound);
  avio_closep(&muxer->pb);
  avformat_free_context(muxer);
}

std::vector<Picture> DecodeWithFFmpeg(const std::string& path, int bitCount, bool topDown) {
  std::vector<Picture> pictures;
  AVFormatContext* demuxer = nullptr;
  if (avformat_open_input(&demuxer, path.c_str(), nullptr, nullptr) < 0) return pictures;
  avformat_find_stream_info(demuxer, nullptr);
  const int index = av_find_best_stream(demuxer, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) {
    avformat_close_input(&demuxer);
    return pictures;
  }
  const AVCodecParameters* parameters = demuxer->streams[index]->codecpar;
  AVCodecContext* decoder = avcodec_alloc_context3(avcodec_find_decoder(parameters->codec_id));
  avcodec_parameters_to_context(decoder, parameters);
  avcodec_open2(decoder, decoder->codec, nullptr);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // One packet may yield no picture or several, so this takes whatever is ready. Sizes come from
  // the stream's parameters, not from the single frame.
  auto take = [&] {
    while (avcodec_receive_frame(decoder, frame) == 0) {
      pictures.push_back(ReferenceDib(*frame, parameters->width, parameters->height, bitCount, topDown));
    }
  };
  while (av_read_frame(demuxer, packet) >= 0) {
    if (packet->stream_index == index) {
      avcodec_send_packet(decoder, packet);
      take();
    }
    av_packet_unref(packet);
  }
  // A null packet makes the decoder give up the pictures it still holds for reordering.
  avcodec_send_packet(decoder, nullptr);
  take();
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&decoder);
  avformat_close_input(&demuxer);
  return pictures;
}

std::vector<Picture> DecodeWithFFmpegTool(const std::string& path, int width, int height) {
  std::vector<Picture> pictures;
  const std::string command =
      "ffmpeg -v error -nostdin -i '" + path + "' -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt bgr24 -";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return pictures;
  // The tool writes rows without padding, while a DIB row is rounded up to four bytes: 334 pixels
  // are 1002 bytes, stored in 1004.
  const size_t row = static_cast<size_t>(width) * 3, stride = (row + 3) & ~size_t{3};
  std::vector<BYTE> frame(row * static_cast<size_t>(height));
  // A short read ends the loop, so an incomplete last picture is dropped.
  while (std::fread(frame.data(), 1, frame.size(), pipe) == frame.size()) {
    Picture picture(stride * static_cast<size_t>(height), 0);
    for (int y = 0; y < height; ++y)
      std::copy_n(frame.data() + row * y, row, picture.data() + stride * (height - 1 - y));
    pictures.push_back(std::move(picture));
  }
  // A failed run returns nothing, so that a partial decode isn't taken for the whole clip.
  if (pclose(pipe) != 0) pictures.clear();
  return pictures;
}

bool RunFFmpeg(const std::string& arguments) {
  return std::system(("ffmpeg -v error -nostdin -y " + arguments).c_str()) == 0;
}

TempDir::TempDir() {
  // mkdtemp replaces the X characters in place, so this must be a writable array.
  char pattern[] = "/tmp/tobrix-media-XXXXXX";
  path = mkdtemp(pattern);
}

TempDir::~TempDir() {
  // With an error code, remove_all reports failures without throwing from the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

// Each char becomes one UTF-16 unit with no decoding, so the text has to be ASCII.
std::u16string Wide(const std::string& text) {
  return std::u16string(text.begin(), text.end());
}

constexpr CLSID kEndWatch = {0x7E57F117, 0x0002, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x02}};

// Passes samples through untouched and counts stream ends. The mutex guards the count between the
// thread that delivers the end and the test that waits.
class EndWatch : public InPlaceTransformFilter {
 public:
  EndWatch() : InPlaceTransformFilter(kEndWatch) {}
  HRESULT CheckInputType(const AM_MEDIA_TYPE&) override { return S_OK; }
  // The waiter is woken before the end is passed on, so Wait may return before the renderer has
  // handled it. The lock is released first and isn't held during the downstream call.
  HRESULT EndOfStream() override {
    {
      std::lock_guard guard(mutex_);
      ++ends_;
    }
    ended_.notify_all();
    return InPlaceTransformFilter::EndOfStream();
  }
  // Returns at once if an end was already counted, and false when the time runs out.
  bool Wait(double seconds) {
    std::unique_lock guard(mutex_);
    return ended_.wait_for(guard, std::chrono::duration<double>(seconds), [&] { return ends_ > 0; });
  }
  void Reset() {
    std::lock_guard guard(mutex_);
    ends_ = 0;
  }
  int Ends() {
    std::lock_guard guard(mutex_);
    return ends_;
  }

 protected:
  HRESULT TransformInPlace(IMediaSample*) override { return S_OK; }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  int ends_ = 0;
};

// The header only declares EndWatch, so these functions give the tests access to it; the
// conversion to IBaseFilter needs the full class.
EndWatch* CreateEndWatch() {
  return new EndWatch();
}
IBaseFilter* AsFilter(EndWatch* watch) {
  return watch;
}
bool WaitForEnd(EndWatch* watch, double seconds) {
  return watch->Wait(seconds);
}
void ResetEnd(EndWatch* watch) {
  watch->Reset();
}
int EndsSeen(EndWatch* watch) {
  return watch->Ends();
}

namespace {

// The source's first output pin that proposes a video type.
IPin* VideoPin(IBaseFilter* filter) {
  IEnumPins* pins = nullptr;
  filter->EnumPins(&pins);
  IPin* pin = nullptr;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION direction;
    pin->QueryDirection(&direction);
    IEnumMediaTypes* types = nullptr;
    AM_MEDIA_TYPE* type = nullptr;
    bool video = false;
    if (direction == PINDIR_OUTPUT && SUCCEEDED(pin->EnumMediaTypes(&types))) {
      while (types->Next(1, &type, nullptr) == S_OK) {
        // A stream type counts as well, because a byte-stream source offers the container and the
        // video appears only behind a splitter.
        video = video || type->majortype == MEDIATYPE_Video || type->majortype == MEDIATYPE_Stream;
        DeleteMediaType(type);
      }
      types->Release();
    }
    // Leaves with the reference still held, and the caller releases it.
    if (video) break;
    SafeRelease(pin);
  }
  pins->Release();
  return pin;
}

}  // namespace

FilePlayback::FilePlayback(const std::string& path) {
  const std::u16string name = Wide(path);
  built = graph->AddSourceFilter(name.c_str(), name.c_str(), &source);
  // Returning here leaves breakout and watch null, so a test has to check built before it plays.
  if (FAILED(built)) return;
  source->Release();  // the graph holds it
  breakout = Add(CreateFilter(CLSID_VideoBreakout), u"Video Breakout");
  watch = CreateEndWatch();
  Add(AsFilter(watch), u"End Watch");
  IBaseFilter* renderer = Add(CreateFilter(CLSID_NullRenderer), u"Empty Sink");
  IPin* output = VideoPin(source);
  IPin* input = FirstPin(breakout, PINDIR_INPUT);
  // Each later step runs only if the ones before succeeded, so built keeps the first failure.
  built = output && input ? graph->Connect(output, input) : E_FAIL;
  SafeRelease(output);
  SafeRelease(input);
  if (SUCCEEDED(built)) built = Connect(breakout, AsFilter(watch));
  if (SUCCEEDED(built)) built = Connect(AsFilter(watch), renderer);
  IVideoBreakout* bound = nullptr;
  breakout->QueryInterface(IID_IVideoBreakout, reinterpret_cast<void**>(&bound));
  bound->SetBreakoutFunction(&FrameRecorder::Callback, 3, 0);
  bound->Release();
  FrameRecorder::Get().Clear();
}

void FilePlayback::Play(size_t keep) {
  // Ends and pictures from an earlier run are cleared before Run; otherwise WaitForEnd could
  // return on the old end. Play itself doesn't wait.
  ResetEnd(watch);
  FrameRecorder::Get().Clear();
  FrameRecorder::Get().KeepImages(keep);
  ASSERT_EQ(seeking->SetRate(1000.0), S_OK);
  ASSERT_TRUE(SUCCEEDED(control->Run()));
}
