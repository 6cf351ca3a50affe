/*
 * Turns the packets of one stream into a table that links frame numbers, media times and packets.
 * Builder keeps one record for each Add, in decoding order, and Finish sorts these into the
 * vectors that the lookups read by index or binary search. Two numberings run through the code:
 * packet indexes follow decoding order, frame numbers follow presentation order, and a packet's
 * `frame` leads from one to the other. Finish belongs after the last Add, and the stream must
 * outlive the Builder, which keeps only a reference.
 */
#include "frame_table.h"

#include "stream_media_type.h"

#include <algorithm>
#include <numeric>

FrameTable::Builder::Builder(const AVStream& stream) : stream_(stream) {
  parser_ = av_parser_init(stream.codecpar->codec_id);
  parserContext_ = parser_ ? avcodec_alloc_context3(nullptr) : nullptr;
  if (parserContext_ && avcodec_parameters_to_context(parserContext_, stream.codecpar) >= 0) {
    // Each packet is a whole frame already, so the parser must not gather or split data across
    // calls.
    parser_->flags |= PARSER_FLAG_COMPLETE_FRAMES;
  } else {
    // Reached with or without a parser, as closing null is harmless. Add then leaves picture type
    // and order at their defaults and keeps the container's key flag.
    av_parser_close(parser_);
    parser_ = nullptr;
  }
}

FrameTable::Builder::~Builder() {
  av_parser_close(parser_);
  avcodec_free_context(&parserContext_);
}

void FrameTable::Builder::Add(const AVPacket& packet) {
  Scanned scanned = {packet.pts, packet.dts, packet.duration, packet.size, (packet.flags & AV_PKT_FLAG_KEY) != 0,
                     AV_PICTURE_TYPE_NONE, 0};
  if (parser_) {
    // Only the picture headers are read: the type, and for H.264 and HEVC
    // the picture order count.
    uint8_t* out = nullptr;
    int outSize = 0;
    av_parser_parse2(parser_, parserContext_, &out, &outSize, packet.data, packet.size, packet.pts, packet.dts,
                     packet.pos);
    scanned.pictureType = parser_->pict_type;
    scanned.pictureOrder = parser_->output_picture_number;
    // The container's key flag is taken only where the picture can be: a
    // packed B-frame unpacked into its placeholder's packet keeps that
    // packet's flag.
    const bool notKey = parser_->key_frame == 0 || (parser_->key_frame < 0 && parser_->pict_type != AV_PICTURE_TYPE_NONE &&
                                                     parser_->pict_type != AV_PICTURE_TYPE_I);
    // The flag is only ever cleared here, never set: a parser that finds a key frame does not
    // overrule a container that marks none.
    if (notKey) scanned.keyFrame = false;
  }
  scanned_.push_back(scanned);
}

// Returns the frame number of each packet; `order` is the inverse, the packet at each rank.
// Presentation times 0, 3, 1, 2 give order 0, 2, 3, 1 and frames 0, 3, 1, 2.
std::vector<int64_t> FrameTable::Builder::PresentationOrder(bool keyedByPts) const {
  const size_t count = scanned_.size();
  std::vector<int64_t> frames(count);
  std::vector<int64_t> order(count);
  std::iota(order.begin(), order.end(), 0);
  if (keyedByPts) {
    std::sort(order.begin(), order.end(), [&](int64_t a, int64_t b) { return scanned_[a].pts < scanned_[b].pts; });
    for (size_t rank = 0; rank < count; ++rank) frames[order[rank]] = static_cast<int64_t>(rank);
    return frames;
  }
  const AVCodecID codec = stream_.codecpar->codec_id;
  if (codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_HEVC) {
    // Without presentation times (AVI): the picture order count, which
    // starts again at every key frame, orders the pictures between two.
    auto begin = order.begin();
    while (begin != order.end()) {
      // Starts one past `begin`, so a group's own key frame does not end it and each pass moves
      // on.
      auto end = std::find_if(begin + 1, order.end(), [&](int64_t i) { return scanned_[i].keyFrame; });
      // Stable, so that pictures with equal counts, such as all zeros without a parser, stay in
      // decoding order.
      std::stable_sort(begin, end,
                       [&](int64_t a, int64_t b) { return scanned_[a].pictureOrder < scanned_[b].pictureOrder; });
      begin = end;
    }
    for (size_t rank = 0; rank < count; ++rank) frames[order[rank]] = static_cast<int64_t>(rank);
    return frames;
  }
  // Other codecs reorder the classic way: a B-frame is shown as it is
  // decoded, a reference frame once the next reference frame comes.
  int64_t next = 0;
  // The reference frame still waiting for its number. Decoding I P B B P gives frames 0, 3, 1, 2,
  // 4: the first P is numbered only when the second arrives.
  int64_t held = -1;
  for (size_t i = 0; i < count; ++i) {
    if (scanned_[i].pictureType == AV_PICTURE_TYPE_B) {
      frames[i] = next++;
      continue;
    }
    if (held >= 0) frames[held] = next++;
    held = static_cast<int64_t>(i);
  }
  if (held >= 0) frames[held] = next;
  return frames;
}

std::shared_ptr<const FrameTable> FrameTable::Builder::Finish() {
  if (scanned_.empty()) return nullptr;
  // One packet without a presentation time switches the whole table to decoding times, since keys
  // of both kinds could not be compared.
  const bool keyedByPts =
      std::all_of(scanned_.begin(), scanned_.end(), [](const Scanned& s) { return s.pts != AV_NOPTS_VALUE; });
  std::shared_ptr<FrameTable> table(new FrameTable());
  table->keyedByPts_ = keyedByPts;
  const std::vector<int64_t> frames = PresentationOrder(keyedByPts);
  const size_t count = scanned_.size();
  table->packets_.reserve(count);
  std::vector<int64_t> keys;
  keys.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const Scanned& s = scanned_[i];
    const int64_t key = keyedByPts ? s.pts : s.dts;
    if (key == AV_NOPTS_VALUE) return nullptr;
    table->packets_.push_back({key, s.dts != AV_NOPTS_VALUE ? s.dts : s.pts, frames[i], s.size, s.keyFrame});
    keys.push_back(key);
    if (s.keyFrame) table->keyPackets_.push_back(static_cast<int64_t>(i));
  }
  table->byKey_.resize(count);
  std::iota(table->byKey_.begin(), table->byKey_.end(), 0);
  std::sort(table->byKey_.begin(), table->byKey_.end(), [&](int64_t a, int64_t b) { return keys[a] < keys[b]; });
  // Equal keys are neighbours after the sort. Find could not tell such packets apart, so there is
  // no table.
  for (size_t i = 1; i < count; ++i)
    if (keys[table->byKey_[i]] == keys[table->byKey_[i - 1]]) return nullptr;
  // Without a key frame the first packet stands in, so StartPacketFor has an entry to return.
  if (table->keyPackets_.empty()) table->keyPackets_.push_back(0);

  // Each frame starts at the next of the sorted times: its own presentation
  // time, or (without those) the next slot of the decoding times.
  std::sort(keys.begin(), keys.end());
  // From here `keys` is in time order and no longer matches packet indexes, which is why byKey_
  // was built before.
  const AVRational base = stream_.time_base;
  table->starts_.resize(count);
  for (size_t i = 0; i < count; ++i) table->starts_[i] = ToReferenceTime(keys[i] - keys[0], base);
  int64_t lastDuration = 0;
  for (size_t i = 0; i < count; ++i)
    if (frames[i] == static_cast<int64_t>(count) - 1) lastDuration = scanned_[i].duration;
  // Without a duration for the last frame, the mean gap serves: keys 0, 40, 80, 120 give 120 / 3 =
  // 40.
  if (lastDuration <= 0)
    lastDuration = count > 1 ? (keys[count - 1] - keys[0]) / static_cast<int64_t>(count - 1)
                             : FromReferenceTime(AverageFrameTime(stream_), base);
  table->end_ = ToReferenceTime(keys[count - 1] - keys[0] + std::max<int64_t>(lastDuration, 1), base);

  std::vector<int64_t> packetOf(count);
  for (size_t i = 0; i < count; ++i) packetOf[frames[i]] = static_cast<int64_t>(i);
  table->lastPacketFor_.resize(count);
  int64_t last = 0;
  // A running maximum, as a frame may need packets later than its own. Packets with frames 0, 3,
  // 1, 2 give 0, 2, 3, 3: frame 3 is packet 1, but frame 2 before it takes packet 3.
  for (size_t frame = 0; frame < count; ++frame) table->lastPacketFor_[frame] = last = std::max(last, packetOf[frame]);
  return table;
}

REFERENCE_TIME FrameTable::Start(int64_t frame) const {
  if (frame <= 0) return 0;
  return frame < Frames() ? starts_[frame] : end_;
}

int64_t FrameTable::FrameAt(REFERENCE_TIME time) const {
  if (time >= end_) return Frames();
  // The frame before the first later start contains the time. With starts 0, 400000 and 800000,
  // time 400000 gives 2 - 1 = frame 1; a negative time gives -1, raised to 0.
  const auto after = std::upper_bound(starts_.begin(), starts_.end(), time);
  return std::max<int64_t>(0, after - starts_.begin() - 1);
}

int64_t FrameTable::FramesBefore(REFERENCE_TIME time) const {
  // A frame starting exactly at `time` is not counted: with starts 0 and 400000, time 400000 gives
  // 1 and 400001 gives 2.
  return std::lower_bound(starts_.begin(), starts_.end(), time) - starts_.begin();
}

int64_t FrameTable::Find(const AVPacket& packet) const {
  // Must be the same kind of time stamp that Finish sorted byKey_ by.
  const int64_t key = keyedByPts_ ? packet.pts : packet.dts;
  if (key == AV_NOPTS_VALUE) return -1;
  const auto found = std::lower_bound(byKey_.begin(), byKey_.end(), key,
                                      [&](int64_t index, int64_t value) { return packets_[index].key < value; });
  return found != byKey_.end() && packets_[*found].key == key ? *found : -1;
}

int64_t FrameTable::StartPacketFor(int64_t frame) const {
  // Key frames come in presentation order as they come in decoding order.
  const auto after = std::upper_bound(keyPackets_.begin(), keyPackets_.end(), frame,
                                      [&](int64_t value, int64_t index) { return value < packets_[index].frame; });
  // The last key frame shown at or before `frame`: with key frames at 0, 12 and 24, frame 20
  // starts from 12. A frame ahead of them all gets the first.
  return after == keyPackets_.begin() ? keyPackets_.front() : *(after - 1);
}

int64_t FrameTable::KeyPacketBefore(int64_t packet) const {
  // Strictly before, so a key packet passed in yields the one ahead of it and repeated calls step
  // back until -1.
  const auto at = std::lower_bound(keyPackets_.begin(), keyPackets_.end(), packet);
  return at == keyPackets_.begin() ? -1 : *(at - 1);
}
