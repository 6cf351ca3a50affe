/*
 * Makes test pictures, compresses them through the VCM sequence calls, and carries the result
 * through AVI files and back to pixels. The format and frames from CompressFrames go to one of two
 * writers, FFmpeg's muxer or AVIFile, and either of two readers returns key flags and 24-bit rows
 * for Psnr or an exact comparison. Pictures are computed from size and index alone, so expected
 * frames can be made again at any time. Failures inside the helpers are reported through gtest,
 * and the readers and CompressFrames then return what they have, so callers check the counts.
 */
#include "vcm_media.h"

#include "support/compressor_record.h"
#include "support/reference_dib.h"

#include <platform/avifile.h>
#include <platform/vfw/fourcc_codecs.h>
#include <platform/win32.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

// A negative height stays in biHeight to mark top-down rows, while biSizeImage counts its absolute
// value: 174 by -50 gives 524 * 50 = 26200 bytes.
BITMAPINFO DibFormat(int width, int height) {
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  format.bmiHeader.biWidth = width;
  format.bmiHeader.biHeight = height;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 24;
  format.bmiHeader.biCompression = BI_RGB;
  format.bmiHeader.biSizeImage = static_cast<DWORD>(DibStride(width) * std::abs(height));
  return format;
}

// Rounds the 24-bit row up to whole 32-bit words. For 17 pixels, (408 + 31) / 32 = 13 words, which
// is 52 bytes for 51 bytes of pixels.
size_t DibStride(int width) {
  return ((24 * static_cast<size_t>(width) + 31) / 32) * 4;
}

std::vector<BYTE> MakeFrame(int width, int height, int index) {
  int rows = std::abs(height);
  size_t stride = DibStride(width);
  // Starting from zero gives the padding at the end of each row a fixed value, so whole buffers
  // can be compared.
  std::vector<BYTE> frame(stride * rows, 0);
  // The block moves in steps of two pixels, so that its hard colour edges
  // fall between chroma samples of 4:2:0 compressors.
  int blockX = (index * 4) % std::max(1, width - 24) & ~1;
  // The remainder keeps the block inside the picture, and clearing the lowest bit keeps the offset
  // even: with 49 rows and index 13, 26 % 25 = 1 becomes 0. Pictures of up to 25 rows use a
  // divisor of 1, so the block stays at the top and is cut off where the picture is smaller.
  int blockY = (index * 2) % std::max(1, rows - 24) & ~1;
  for (int y = 0; y < rows; ++y) {
    // Pattern rows count from the top; a bottom-up DIB stores them last first.
    BYTE* row = frame.data() + stride * (height > 0 ? rows - 1 - y : y);
    for (int x = 0; x < width; ++x) {
      bool inBlock = x >= blockX && x < blockX + 24 && y >= blockY && y < blockY + 24;
      // The wave lies between -1 and 1, so the red value 128 + 100 * wave stays within 28 to 228
      // and fits a byte. Each index shifts it by two pixels.
      double wave = std::sin((x + 2.0 * index) / 9.0) * std::cos(y / 7.0);
      // Bytes are stored blue, green, red. The ramps run from 0 to 255 across the picture, and the
      // lower bound of 1 avoids a division by zero when it is one pixel wide or high.
      row[3 * x + 0] = static_cast<BYTE>(inBlock ? 240 : (x * 255) / std::max(1, width - 1));
      row[3 * x + 1] = static_cast<BYTE>(inBlock ? 240 : (y * 255) / std::max(1, rows - 1));
      row[3 * x + 2] = static_cast<BYTE>(inBlock ? 16 : 128 + 100 * wave);
    }
  }
  return frame;
}

// Draws single-pixel lines over MakeFrame's picture, detail that halved chroma cannot hold. The
// yellow columns move one pixel left with each index (at index 3 they are 5, 13, 21 and so on),
// the magenta rows stay, and yellow wins where they cross.
std::vector<BYTE> MakeColourLinesFrame(int width, int height, int index) {
  std::vector<BYTE> frame = MakeFrame(width, height, index);
  const int rows = std::abs(height);
  for (int y = 0; y < rows; ++y) {
    BYTE* row = frame.data() + DibStride(width) * (height > 0 ? rows - 1 - y : y);
    for (int x = 0; x < width; ++x) {
      BYTE* pixel = row + 3 * x;
      if ((x + index) % 8 == 0) {  // yellow
        pixel[0] = 20;
        pixel[1] = 230;
        pixel[2] = 230;
      } else if (y % 8 == 0) {  // magenta
        pixel[0] = 230;
        pixel[1] = 20;
        pixel[2] = 230;
      }
    }
  }
  return frame;
}

// Runs one whole sequence, from opening the compressor to freeing it. It stops at the first frame
// that fails, so a result shorter than the input means a failure.
std::vector<CompressedFrame> CompressFrames(DWORD fccHandler, const std::vector<std::vector<BYTE>>& frames, int width,
                                            int height, LONG quality, LONG keyRate, std::vector<BYTE>* format) {
  std::vector<CompressedFrame> out;
  BITMAPINFO in = DibFormat(width, height);
  COMPVARS cv = OpenCompressorRecord(fccHandler, quality, keyRate);
  EXPECT_NE(cv.hic, nullptr);
  if (!cv.hic) return out;
  EXPECT_TRUE(ICSeqCompressFrameStart(&cv, &in));
  if (cv.lpbiOut) {
    auto* bytes = reinterpret_cast<const BYTE*>(cv.lpbiOut);
    // biSize counts the header together with the codec data stored behind it, so this copy carries
    // both. WriteAviWithFfmpeg splits them again.
    format->assign(bytes, bytes + cv.lpbiOut->bmiHeader.biSize);
  }
  for (const std::vector<BYTE>& frame : frames) {
    BOOL key = FALSE;
    LONG size = 0;
    auto* data = static_cast<const BYTE*>(ICSeqCompressFrame(&cv, 0, const_cast<BYTE*>(frame.data()), &key, &size));
    EXPECT_NE(data, nullptr);
    if (!data) break;
    EXPECT_EQ(data, cv.lpBitsOut) << "the data stays in the record";
    // The bytes are copied because the next call reuses the record's output buffer.
    out.push_back(CompressedFrame{std::vector<BYTE>(data, data + size), key != FALSE});
  }
  ICSeqCompressFrameEnd(&cv);
  ICCompressorFree(&cv);
  return out;
}

// The ASSERT macros return from the function on failure, which requires a void result. The caller
// continues after that, and notices through the reader.
void WriteAviWithFfmpeg(const std::string& path, const std::vector<BYTE>& format,
                        const std::vector<CompressedFrame>& frames) {
  ASSERT_GE(format.size(), sizeof(BITMAPINFOHEADER));
  BITMAPINFOHEADER header;
  std::memcpy(&header, format.data(), sizeof(header));
  AVFormatContext* muxer = nullptr;
  ASSERT_GE(avformat_alloc_output_context2(&muxer, nullptr, "avi", path.c_str()), 0);
  AVStream* stream = avformat_new_stream(muxer, nullptr);
  ASSERT_NE(stream, nullptr);
  AVCodecParameters* par = stream->codecpar;
  par->codec_type = AVMEDIA_TYPE_VIDEO;
  par->codec_id = CodecIdFromFourcc(header.biCompression);
  // The tag keeps the compressor's own code in the file, where the muxer would otherwise choose
  // one for the codec id.
  par->codec_tag = header.biCompression;
  par->width = header.biWidth;
  par->height = header.biHeight;
  par->bits_per_coded_sample = header.biBitCount;
  size_t extra = format.size() - sizeof(BITMAPINFOHEADER);
  if (extra) {
    // FFmpeg requires zeroed padding behind extradata, because its bit readers may read past the
    // end. The buffer must come from FFmpeg's allocator, since avformat_free_context releases it
    // with the stream.
    par->extradata = static_cast<uint8_t*>(av_mallocz(extra + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(par->extradata, format.data() + sizeof(BITMAPINFOHEADER), extra);
    par->extradata_size = static_cast<int>(extra);
  }
  // This is a request: avformat_write_header may set another time base, so the packets' times are
  // converted to the stream's actual one before writing.
  stream->time_base = AVRational{1, 25};
  ASSERT_GE(avio_open(&muxer->pb, path.c_str(), AVIO_FLAG_WRITE), 0);
  ASSERT_GE(avformat_write_header(muxer, nullptr), 0);
  AVPacket* packet = av_packet_alloc();
  for (size_t i = 0; i < frames.size(); ++i) {
    ASSERT_GE(av_new_packet(packet, static_cast<int>(frames[i].data.size())), 0);
    std::memcpy(packet->data, frames[i].data.data(), frames[i].data.size());
    packet->stream_index = 0;
    // Presentation and decoding times are equal, which holds as long as the compressor does not
    // reorder frames.
    packet->pts = packet->dts = static_cast<int64_t>(i);
    packet->duration = 1;
    packet->flags = frames[i].key ? AV_PKT_FLAG_KEY : 0;
    av_packet_rescale_ts(packet, AVRational{1, 25}, stream->time_base);
    ASSERT_GE(av_write_frame(muxer, packet), 0);
    // av_write_frame leaves the packet with its caller, so the payload is released here before the
    // packet is used again.
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  EXPECT_GE(av_write_trailer(muxer), 0);
  avio_closep(&muxer->pb);
  avformat_free_context(muxer);
}

void WriteAviWithAviFile(const std::string& path, const std::vector<BYTE>& format,
                         const std::vector<CompressedFrame>& frames) {
  ASSERT_GE(format.size(), sizeof(BITMAPINFOHEADER));
  BITMAPINFOHEADER header;
  std::memcpy(&header, format.data(), sizeof(header));
  AVIFileInit();
  PAVIFILE file = nullptr;
  ASSERT_EQ(AVIFileOpenA(&file, path.c_str(), OF_CREATE | OF_WRITE, nullptr), 0);
  AVISTREAMINFOA info{};
  info.fccType = streamtypeVIDEO;
  info.fccHandler = header.biCompression;
  info.dwScale = 1;
  info.dwRate = 25;
  info.dwSuggestedBufferSize = header.biSizeImage;
  SetRect(&info.rcFrame, 0, 0, header.biWidth, header.biHeight);
  PAVISTREAM stream = nullptr;
  EXPECT_EQ(AVIFileCreateStreamA(file, &stream, &info), 0);
  if (stream) {
    // The format has to be set before the first frame is written. Its size covers the codec data
    // behind the header too.
    EXPECT_EQ(AVIStreamSetFormat(stream, 0, const_cast<BYTE*>(format.data()), static_cast<LONG>(format.size())), 0);
    for (size_t i = 0; i < frames.size(); ++i)
      EXPECT_EQ(AVIStreamWrite(stream, static_cast<LONG>(i), 1, const_cast<BYTE*>(frames[i].data.data()),
                               static_cast<LONG>(frames[i].data.size()), frames[i].key ? AVIIF_KEYFRAME : 0, nullptr,
                               nullptr),
                0);
    // The stream is released before the file that contains it, and AVIFileExit comes last to
    // balance AVIFileInit.
    AVIStreamRelease(stream);
  }
  AVIFileRelease(file);
  AVIFileExit();
}

DecodedAvi DecodeAviWithFrameReader(const std::string& path) {
  DecodedAvi result;
  AVIFileInit();
  PAVIFILE file = nullptr;
  PAVISTREAM stream = nullptr;
  EXPECT_EQ(AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr), 0) << path;
  if (file) {
    EXPECT_EQ(AVIFileGetStream(file, &stream, streamtypeVIDEO, 0), 0);
  }
  PGETFRAME reader = stream ? AVIStreamGetFrameOpen(stream, nullptr) : nullptr;
  EXPECT_NE(reader, nullptr);
  if (reader) {
    AVISTREAMINFOA info{};
    AVIStreamInfoA(stream, &info, sizeof(info));
    result.codecTag = info.fccHandler;
    LONG length = AVIStreamLength(stream);
    result.keys.resize(length);
    // Both lists get their full length first because they are filled from the back. A frame that
    // cannot be read stays empty, and Psnr gives 0 for it.
    result.frames.resize(length);
    // Reading backwards keeps the reader from simply continuing with the next frame. For a delta
    // frame it has to go back to a key frame: with one every ten frames, frame 19 needs 10 to 19.
    for (LONG i = length - 1; i >= 0; --i) {
      result.keys[i] = AVIStreamIsKeyFrame(stream, i) != FALSE;
      auto* packed = static_cast<const BYTE*>(AVIStreamGetFrame(reader, i));
      EXPECT_NE(packed, nullptr) << "frame " << i;
      if (!packed) continue;
      BITMAPINFOHEADER header;
      std::memcpy(&header, packed, sizeof(header));
      const BYTE* bits = packed + header.biSize;
      // The pixels follow the header directly, as 24-bit rows without a colour table. They are
      // copied since the reader owns the packed frame and may reuse it at the next call.
      result.frames[i].assign(bits, bits + DibStride(header.biWidth) * std::abs(header.biHeight));
    }
    AVIStreamGetFrameClose(reader);
  }
  if (stream) AVIStreamRelease(stream);
  if (file) AVIFileRelease(file);
  AVIFileExit();
  return result;
}

// Key flags are taken from the packets and pictures from the decoder, so the two lists differ in
// length when a packet yields no picture.
DecodedAvi DecodeAviWithFfmpeg(const std::string& path) {
  DecodedAvi result;
  AVFormatContext* demuxer = nullptr;
  EXPECT_GE(avformat_open_input(&demuxer, path.c_str(), nullptr, nullptr), 0) << path;
  if (!demuxer) return result;
  EXPECT_GE(avformat_find_stream_info(demuxer, nullptr), 0);
  int index = av_find_best_stream(demuxer, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  EXPECT_GE(index, 0);
  if (index < 0) {
    avformat_close_input(&demuxer);
    return result;
  }
  AVCodecParameters* par = demuxer->streams[index]->codecpar;
  result.codecTag = par->codec_tag;
  const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
  EXPECT_NE(decoder, nullptr);
  AVCodecContext* codec = avcodec_alloc_context3(decoder);
  avcodec_parameters_to_context(codec, par);
  codec->thread_count = 1;
  EXPECT_GE(avcodec_open2(codec, decoder, nullptr), 0);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // One packet may give no picture or several, so this takes pictures until the decoder has none
  // ready. A decoding error ends the loop as well and shows up as missing frames.
  auto drain = [&] {
    while (avcodec_receive_frame(codec, frame) == 0) {
      // Converted as the ffmpeg tool converts, into bottom-up DIB rows.
      result.frames.push_back(ReferenceDib(*frame, frame->width, frame->height));
      av_frame_unref(frame);
    }
  };
  while (av_read_frame(demuxer, packet) >= 0) {
    if (packet->stream_index == index) {
      result.keys.push_back((packet->flags & AV_PKT_FLAG_KEY) != 0);
      EXPECT_GE(avcodec_send_packet(codec, packet), 0);
      drain();
    }
    av_packet_unref(packet);
  }
  // A null packet tells the decoder that the input has ended, and it then hands out the pictures
  // it still holds back.
  avcodec_send_packet(codec, nullptr);
  drain();
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&codec);
  avformat_close_input(&demuxer);
  return result;
}

// Compares the colour bytes and skips the row padding; both pictures must have the same row order.
// A difference of 1 in every byte gives a mean square of 1 and about 48.1 dB.
double Psnr(const std::vector<BYTE>& a, const std::vector<BYTE>& b, int width, int height) {
  // Buffers of different size, such as an empty frame from a failed read, score 0 and so fail a
  // minimum PSNR.
  if (a.size() != b.size()) return 0;
  size_t stride = DibStride(width);
  double squares = 0;
  for (int y = 0; y < std::abs(height); ++y)
    for (int x = 0; x < 3 * width; ++x) {
      double d = static_cast<double>(a[y * stride + x]) - b[y * stride + x];
      squares += d * d;
    }
  // Identical pictures would divide by zero below; infinity passes any minimum.
  if (squares == 0) return std::numeric_limits<double>::infinity();
  double mse = squares / (3.0 * width * std::abs(height));
  return 10 * std::log10(255.0 * 255.0 / mse);
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tobrix-vcm-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs a writable string. If it fails, path_
  // stays empty.
  if (mkdtemp(pattern.data())) path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // An empty path means no directory was made. The error code variant keeps a failed removal from
  // throwing out of the destructor.
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::File(const std::string& name) const {
  return (path_ / name).string();
}

// FFmpeg is not built for ThreadSanitizer, so it cannot see how libavcodec's
// slice threads hand work to each other and reports races between two of
// them inside libavcodec. Those are FFmpeg's own; races in our code still
// show.
extern "C" const char* __tsan_default_suppressions() {
  // ThreadSanitizer calls this hook itself. The pattern matches part of a library's name, so it
  // also covers names with a version behind .so.
  return "race:libavcodec.so\n";
}

// Asks the libavcodec in use at run time, because libx264 is an optional part of an FFmpeg build.
bool HaveX264() {
  return avcodec_find_encoder_by_name("libx264") != nullptr;
}
