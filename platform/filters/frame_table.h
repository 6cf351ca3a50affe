// Every frame of one video stream, in presentation order and in decoding
// order, from a scan of its packets (no decoding). Frame N is the Nth
// picture a decoder hands out from the start of the stream: positions in
// frames, seeks to a frame and frame numbers all go through this table, not
// through an average frame duration, so B-frames and variable rates keep
// every frame its own number.
#pragma once

#include <platform/types.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <memory>
#include <vector>

class FrameTable {
 public:
  // One packet of the stream, in decoding order.
  struct Packet {
    int64_t key;            // presentation time where every packet has one, else decoding time
    int64_t seekTimestamp;  // what the demuxer's index knows it by
    int64_t frame;          // its picture's place in presentation order
    int size;               // bytes, which tell the packet from a piece of it under its time stamp
    bool keyFrame;
  };

  // Packets as the demuxer reads them, with the parser's findings; null
  // when the packets cannot be told apart (no time stamps, or repeated
  // ones) or there are none.
  class Builder {
   public:
    explicit Builder(const AVStream& stream);
    ~Builder();
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;
    void Add(const AVPacket& packet);
    std::shared_ptr<const FrameTable> Finish();

   private:
    struct Scanned {
      int64_t pts, dts, duration;
      int size;
      bool keyFrame;
      int pictureType;
      int pictureOrder;
    };
    std::vector<int64_t> PresentationOrder(bool keyedByPts) const;
    const AVStream& stream_;
    AVCodecParserContext* parser_ = nullptr;
    AVCodecContext* parserContext_ = nullptr;
    std::vector<Scanned> scanned_;
  };

  int64_t Frames() const { return static_cast<int64_t>(starts_.size()); }
  // Media time of frame `frame` (the first frame at 0); the end of the last
  // frame for `frame` == Frames().
  REFERENCE_TIME Start(int64_t frame) const;
  REFERENCE_TIME End() const { return end_; }
  // The frame that contains media time `time`: 0 before the first, Frames()
  // from the end on.
  int64_t FrameAt(REFERENCE_TIME time) const;
  // How many frames start before media time `time`.
  int64_t FramesBefore(REFERENCE_TIME time) const;
  // The packet (decoding order index) of `packet`, -1 when it is not one of
  // the stream's.
  int64_t Find(const AVPacket& packet) const;
  const Packet& PacketAt(int64_t index) const { return packets_[index]; }
  // The key frame to decode from so that frame `frame` comes out.
  int64_t StartPacketFor(int64_t frame) const;
  // The key frame before packet `packet` in decoding order, -1 for none.
  int64_t KeyPacketBefore(int64_t packet) const;
  // The last packet that decoding frames 0 to `frame` takes.
  int64_t LastPacketFor(int64_t frame) const { return lastPacketFor_[frame]; }

 private:
  FrameTable() = default;
  bool keyedByPts_ = false;
  std::vector<REFERENCE_TIME> starts_;   // by frame
  REFERENCE_TIME end_ = 0;
  std::vector<Packet> packets_;          // decoding order
  std::vector<int64_t> byKey_;           // packet indexes sorted by key
  std::vector<int64_t> keyPackets_;      // key frames, decoding order
  std::vector<int64_t> lastPacketFor_;   // by frame
};
