// One libavformat demuxer over a file or over a splitter's byte reader. A
// demuxer reads the packets of one selected stream: each output pin reads
// through a demuxer of its own, so that pins seek and read apart and no pin
// queues packets for another.
#pragma once

#include "frame_table.h"
#include "stream_media_type.h"

#include <platform/com_ptr.h>
#include <platform/file_source.h>

extern "C" {
#include <libavcodec/bsf.h>
}

#include <memory>
#include <string>

// Whether a file's stream is video that it plays: a picture stream (not a
// cover picture) and, when the host chose one (HostSetFileVideoStream), the
// chosen one. Read as a file is opened.
bool IsPlayedVideoStream(const AVStream& stream);

class MediaDemuxer {
 public:
  ~MediaDemuxer();
  MediaDemuxer(const MediaDemuxer&) = delete;
  MediaDemuxer& operator=(const MediaDemuxer&) = delete;

  // Opens and reads the stream layout. HRESULT_FILE_NOT_FOUND,
  // E_ACCESSDENIED or VFW_E_INVALID_FILE_FORMAT on failure.
  static HRESULT OpenFile(const std::string& path, std::unique_ptr<MediaDemuxer>* demuxer);
  static HRESULT OpenReader(IAsyncReader* reader, std::unique_ptr<MediaDemuxer>* demuxer);
  // Another demuxer over the same input, with the same streams.
  HRESULT Reopen(std::unique_ptr<MediaDemuxer>* demuxer) const;
  // The frames of stream `index`, a video stream, from a scan of all its
  // packets through a demuxer of its own; null when they cannot be told
  // apart.
  std::shared_ptr<const FrameTable> ScanFrames(unsigned index) const;

  unsigned StreamCount() const { return context_->nb_streams; }
  const AVStream& Stream(unsigned index) const { return *context_->streams[index]; }
  // The stream's length in media time (from its first frame).
  REFERENCE_TIME StreamDuration(unsigned index) const;

  // From now on only the packets of stream `index` are read.
  void Select(unsigned index);
  // Goes to the last key frame of the selected stream at or before media
  // time `time`, so that decoding from there reaches every frame from `time`
  // on. A failure when the input cannot be read or positioned.
  HRESULT SeekToKeyFrame(REFERENCE_TIME time);
  // Goes to packet `packet` of the table's stream, the selected one, which
  // Read then returns first.
  HRESULT SeekToPacket(const FrameTable& table, int64_t packet);
  // The next packet of the selected stream; S_FALSE at its end, and when the
  // rest of the input cannot be read. MPEG-4 Part 2 packed B-frames (two
  // pictures in one packet, then a placeholder) come unpacked, one picture
  // a packet, as FFmpeg's mpeg4_unpack_bframes filter makes them.
  HRESULT Read(AVPacket* packet);
  // Media time of a timestamp of the selected stream.
  REFERENCE_TIME MediaTime(int64_t timestamp) const;

 private:
  // What a demuxer is opened for: the layout of the streams (with average
  // rates measured where the container tells none), or reading packets
  // from the start.
  enum class Purpose { kLayout, kPackets };
  MediaDemuxer() = default;
  static HRESULT OpenAs(Purpose purpose, const std::string& path, IAsyncReader* reader,
                        std::unique_ptr<MediaDemuxer>* demuxer);
  HRESULT Open(Purpose purpose);
  void EstimateAverageRates();
  HRESULT ReadAny(AVPacket* packet);
  HRESULT ReadRaw(AVPacket* packet);
  void FlushUnpacking();
  int64_t StartTimestamp(unsigned index) const;
  HRESULT SeekToStart();
  // Reads up to the selected stream's next key frame into pending_.
  HRESULT ReadKeyFrame();
  static int ReadBytes(void* opaque, uint8_t* buffer, int size);
  static int64_t SeekBytes(void* opaque, int64_t offset, int whence);

  std::string path_;               // a file, or
  ComPtr<IAsyncReader> reader_;    // a byte stream
  int64_t readerPosition_ = 0;
  AVIOContext* io_ = nullptr;      // over reader_
  AVFormatContext* context_ = nullptr;
  int selected_ = -1;
  AVPacket* pending_ = nullptr;    // the key frame a seek found, read next
  AVBSFContext* unpack_ = nullptr; // packed B-frames of the selected stream
  bool rawEnded_ = false;          // the input is read to its end
};
