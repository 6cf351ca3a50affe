// The part the demuxing source and the splitter share: one output pin per
// video and audio stream of a demuxer (video first, so that positions are
// the first video stream's), each pushing that stream's packets as samples
// from its own thread, seekable in media time and in frames. The first video
// stream's frames, counted in its frame table, are the frames of positions:
// its samples carry their frame numbers as media times.
#pragma once

#include "media_demuxer.h"

#include <memory>
#include <vector>

class DemuxStream;

class DemuxFilter : public SourceFilter {
 public:
  explicit DemuxFilter(const CLSID& clsid);
  ~DemuxFilter() override;

 protected:
  // Makes the pins for the streams of `layout`, which stays for the
  // filter's life; only once.
  void SetInput(std::unique_ptr<MediaDemuxer> layout);
  bool HasInput() const { return layout_ != nullptr; }

  DWORD SeekingCapabilities() override;
  REFERENCE_TIME MediaDuration() override { return duration_; }
  REFERENCE_TIME FrameDuration() override { return frameTime_; }
  // Frames are those of the timing stream's frame table, where it has one.
  REFERENCE_TIME FrameStart(LONGLONG frame) override;
  LONGLONG FrameAt(REFERENCE_TIME time) override;

 private:
  std::unique_ptr<MediaDemuxer> layout_;
  std::shared_ptr<const FrameTable> frames_;
  std::vector<std::unique_ptr<DemuxStream>> streams_;
  REFERENCE_TIME duration_ = 0;
  REFERENCE_TIME frameTime_ = 0;
};
