/*
 * Merges the newest JPEGs of several views into one multipart stream. SendNext polls the views
 * with the serial it last sent for each; when none has anything newer it leaves its signal with
 * all of them and sleeps. SendPart remembers what it wrote, so a quiet spell can repeat it.
 */
#include "mjpeg_viewer.h"

#include <chrono>

namespace {

// How long a viewer waits for a new JPEG before it sends the last one again.
constexpr auto kResend = std::chrono::seconds(2);

}  // namespace

MjpegViewer::MjpegViewer(std::vector<LiveView*> views) : views_(std::move(views)), sent_(views_.size(), 0) {}

MjpegViewer::~MjpegViewer() {
  // The views keep a pointer to signal_, so they must outlive this viewer.
  for (LiveView* view : views_) view->Forget(&signal_);
}

bool MjpegViewer::SendNext(const std::function<bool(const char*, size_t)>& write) {
  for (;;) {
    for (size_t k = 0; k < views_.size(); ++k) {
      const size_t i = (next_ + k) % views_.size();
      ViewJpeg jpeg;
      if (!views_[i]->TakeNewer(sent_[i], &jpeg)) continue;
      // The next search starts past this view, so a busy one cannot starve the rest: with three
      // views and view 1 sent, the order is 2, 0, 1.
      next_ = i + 1;
      sent_[i] = jpeg.serial;
      return SendPart(i, jpeg, write);
    }
    for (LiveView* view : views_)
      if (view->Stopped()) return false;
    // A JPEG that came after the polling above raises the signal at once, so none is slept
    // through.
    for (size_t i = 0; i < views_.size(); ++i) views_[i]->Await(sent_[i], &signal_);
    const bool raised = signal_.Wait(kResend);
    for (LiveView* view : views_) view->Forget(&signal_);
    if (!raised && last_.bytes) return SendPart(lastView_, last_, write);
  }
}

bool MjpegViewer::SendPart(size_t view, const ViewJpeg& jpeg, const std::function<bool(const char*, size_t)>& write) {
  lastView_ = view;
  last_ = jpeg;
  const std::string head = "--tobrixframe\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                           std::to_string(jpeg.bytes->size()) +
                           "\r\nX-Stream: " + std::to_string(views_[view]->stream().iSource) +
                           "\r\nX-Frame: " + std::to_string(jpeg.frame) + "\r\n\r\n";
  return write(head.data(), head.size()) &&
         write(reinterpret_cast<const char*>(jpeg.bytes->data()), jpeg.bytes->size()) && write("\r\n", 2);
}
