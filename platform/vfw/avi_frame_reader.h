// The frame reader of one video stream: every frame as a packed DIB of the
// output format. Uncompressed frames are converted here (or read straight
// into the output when the layouts agree); compressed frames are decoded,
// from the previous key frame for random access and one after another when
// read in order. Motion JPEG frames read in order are decoded ahead on
// worker threads while the caller uses the frame before.
#pragma once

#include "avi_dib_converter.h"
#include "avi_video_decoder.h"
#include "codecs/decode_ahead.h"
#include "codecs/decoder_thread_budget.h"
#include "codecs/jpeg_decoder.h"

#include <platform/avifile.h>

#include <memory>
#include <optional>
#include <vector>

namespace avifile {

class AviFrameReader final : public ComObject<IGetFrame> {
 public:
  // Null when the stream is not a video stream of a size and format that
  // can be read into the wanted output (see AVIStreamGetFrameOpen).
  static AviFrameReader* Open(IAVIStream* stream, const BITMAPINFOHEADER* wanted);
  ~AviFrameReader() override;

  LPVOID GetFrame(LONG position) override;

  // What decoding has cost so far: the fetches of a compressed stream's
  // frames that the output did not hold already, and the packets sent to
  // the decoder for them. Tests and benchmarks use it to check that a fetch
  // decodes no more than it must.
  struct DecodeStatistics {
    uint64_t fetches = 0;
    uint64_t packetsSent = 0;
    uint64_t decodedAhead = 0;  // of the packets, those given to the workers
  };
  DecodeStatistics Statistics() const { return statistics_; }

 private:
  explicit AviFrameReader(IAVIStream* stream);
  bool ReadChunk(LONG position, std::vector<BYTE>* into, size_t padding);
  bool ReadUncompressed(LONG position);
  bool Decode(LONG position);
  // Reading in order from previous (the frame shown before, or -1) to
  // position, through the workers when they can be had.
  bool DecodeInOrder(LONG position, LONG previous);
  bool StartDecodingAhead();
  // Queues frames for the workers from nextAhead_ on, as many as they take.
  void QueueAhead();
  void Restart(LONG keyFrame);
  bool StartsClosedGroup(LONG keyFrame);
  int64_t PositionOf(int64_t packet);
  // The first position from this one on whose chunk holds data, or end_.
  int64_t NextWithData(int64_t position);
  // The last position up to this one whose chunk holds data, or -1.
  LONG LastWithData(LONG position);
  // The chunk whose sending gives the first picture from a key frame on.
  int64_t ReleasingChunk(LONG keyFrame);
  // For a stream that reorders and has empty chunks: how far the pictures'
  // positions lie behind the chunks that release them (see PositionOf).
  void LearnReorderDelay();
  void PrepareOutput();
  // The frame shown at a position: the last chunk up to it that has data
  // (an empty chunk repeats the frame before it), or where pictures lie
  // behind their chunks, the last picture's position up to it; -1 for none.
  LONG ShownFrame(LONG position);
  BYTE* Bits() { return output_.data() + sizeof(BITMAPINFOHEADER); }

  IAVIStream* stream_;  // holds a reference
  LONG start_ = 0;
  LONG end_ = 0;
  int width_ = 0;
  int height_ = 0;
  int outBitCount_ = 24;
  bool outTopDown_ = false;
  BITMAPINFOHEADER outputHeader_{};
  std::vector<BYTE> output_;  // header, then bits, from the first frame on
  LONG shown_ = -1;           // the frame in the output
  LONG lastAsked_ = -1;       // the last LastWithData search and its answer
  LONG lastFound_ = -1;

  DibConverter converter_;  // uncompressed streams
  std::unique_ptr<VideoDecoder> decoder_;
  std::vector<BYTE> chunk_;
  LONG nextToSend_ = -1;  // -1: the decoder must restart before use
  LONG anchorKey_ = -1;   // the key frame the decoder restarted for
  bool anchored_ = false;
  int64_t releasing_ = -1;  // the chunk that releases the next picture, once anchored
  // A stream that reorders and has empty chunks: the reorder depth in
  // chunks with data, and the positions a picture lies behind the chunk
  // that releases it. Zero and zero otherwise, where each picture takes the
  // next position with data.
  int reorderDelay_ = 0;
  LONG releaseShift_ = 0;
  LONG lastData_ = -1;  // the last chunk with data, for a stream that reorders
  int64_t lastDecoded_ = -1;
  bool drained_ = false;
  DecodeStatistics statistics_;

  // Motion JPEG read in order, from the second frame in order on: a
  // libjpeg-turbo decoder for each worker, then the workers themselves.
  std::optional<DecoderThreadShare> aheadShare_;
  std::unique_ptr<JpegDecoder[]> aheadJpegs_;
  std::unique_ptr<DecodeAhead> ahead_;
  int64_t nextAhead_ = -1;  // the next position to queue
};

}  // namespace avifile
