// One viewer's Motion JPEG stream: multipart/x-mixed-replace parts, each a
// JPEG of one of the views it shows, named by the part's X-Stream and
// X-Frame headers. It sends a view's newest JPEG when it has sent the one
// before, so it goes at the viewer's pace and skips what it had no time
// for.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "live_view.h"

class MjpegViewer {
 public:
  static constexpr const char* kContentType = "multipart/x-mixed-replace; boundary=tobrixframe";

  explicit MjpegViewer(std::vector<LiveView*> views);
  ~MjpegViewer();
  MjpegViewer(const MjpegViewer&) = delete;
  MjpegViewer& operator=(const MjpegViewer&) = delete;

  // Waits for a JPEG newer than the last one sent of any view, and writes
  // it as one part: false when the views stop or the write fails. Nothing
  // new for a while: the last part goes again, so that a viewer that went
  // away is found out.
  bool SendNext(const std::function<bool(const char*, size_t)>& write);

 private:
  bool SendPart(size_t view, const ViewJpeg& jpeg, const std::function<bool(const char*, size_t)>& write);

  std::vector<LiveView*> views_;
  std::vector<uint64_t> sent_;  // the serial of the last JPEG sent, per view
  size_t next_ = 0;             // the view asked first, in turn
  ViewerSignal signal_;
  size_t lastView_ = 0;
  ViewJpeg last_;
};
