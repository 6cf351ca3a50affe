/*
 * Drives one V4L2 capture node and lends out its frames from memory-mapped buffers. Open comes
 * first, then SetFormat, then StartStreaming, which maps and queues the buffers; each Dequeue
 * lends one until Requeue returns it. WakeDequeue signals an eventfd that Dequeue polls beside the
 * device, so another thread can end the wait. Methods returning int give 0 or an errno value.
 * Closing, restarting and failed starts go through StopStreaming, which releases the mappings.
 */
#include "v4l2_device.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// The node number of /dev/videoN, or -1 for another name.
int NodeNumber(const char* name) {
  // The bare name "video" has no number and is turned down.
  if (std::strncmp(name, "video", 5) != 0 || !name[5]) return -1;
  int n = 0;
  for (const char* p = name + 5; *p; ++p) {
    // The bound keeps n from overflowing: at most 100000 goes on to the next step, which gives
    // 1000009 at the largest. "video12" gives 1, then 12; "video1a" gives -1.
    if (*p < '0' || *p > '9' || n > 100000) return -1;
    n = n * 10 + (*p - '0');
  }
  return n;
}

// One physical device can have several nodes. Where the driver fills device_caps, it describes the
// opened node, while capabilities covers the whole device and could make a node without capture
// look like one with it.
uint32_t Caps(const v4l2_capability& caps) {
  return (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
}

}  // namespace

std::vector<V4l2Device::Node> V4l2Device::ListCaptureNodes() {
  std::vector<std::pair<int, std::string>> paths;
  if (DIR* dir = opendir("/dev")) {
    while (const dirent* entry = readdir(dir)) {
      const int n = NodeNumber(entry->d_name);
      if (n >= 0) paths.emplace_back(n, std::string("/dev/") + entry->d_name);
    }
    closedir(dir);
  }
  // The number comes first in the pair, so video2 sorts before video10.
  std::sort(paths.begin(), paths.end());
  std::vector<Node> nodes;
  for (const auto& [number, path] : paths) {
    V4l2Device device;
    // A node that cannot be opened, or that Open turns down, is left out. Each device closes again
    // at the end of its pass.
    if (device.Open(path) == 0) nodes.push_back({path, device.Card()});
  }
  return nodes;
}

// Close leaves wakeFd_ alone so that it serves every run; this is the only place it is closed.
V4l2Device::~V4l2Device() {
  Close();
  if (wakeFd_ >= 0) close(wakeFd_);
}

// The eventfd stays readable until StartStreaming drains it, so a wake sent before Dequeue begins
// to wait is not lost. Before the first start there is no eventfd and nothing happens.
void V4l2Device::WakeDequeue() {
  const uint64_t one = 1;
  if (wakeFd_ >= 0 && write(wakeFd_, &one, sizeof one) < 0) {
    // The counter is full, so a wake is pending already.
  }
}

// Repeats a call that a signal interrupted, and turns the result into 0 or the errno value.
int V4l2Device::Ioctl(unsigned long request, void* argument) {
  int result;
  do result = ioctl(fd_, request, argument);
  while (result < 0 && errno == EINTR);
  return result < 0 ? errno : 0;
}

int V4l2Device::Open(const std::string& path) {
  Close();
  // Non-blocking, so that the waiting is done by poll in Dequeue, where a wake can end it, and not
  // inside the dequeue ioctl.
  fd_ = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) return errno;
  v4l2_capability caps = {};
  int error = Ioctl(VIDIOC_QUERYCAP, &caps);
  // The node must both capture video and support streaming, which the mapped buffers rely on.
  if (!error && !((Caps(caps) & V4L2_CAP_VIDEO_CAPTURE) && (Caps(caps) & V4L2_CAP_STREAMING))) error = ENODEV;
  if (error) {
    Close();
    return error;
  }
  // The card name is a fixed array, so its length is bounded in case no terminator is found.
  card_.assign(reinterpret_cast<const char*>(caps.card), strnlen(reinterpret_cast<const char*>(caps.card), sizeof caps.card));
  return 0;
}

// Streaming stops first because that needs the open descriptor. Setting fd_ to -1 makes a second
// call harmless.
void V4l2Device::Close() {
  StopStreaming();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

// TRY_FMT leaves the device's setting as it is. A driver adjusts a format it cannot take rather
// than failing, so the answer is compared with the request.
bool V4l2Device::Takes(uint32_t pixelFormat, uint32_t width, uint32_t height) {
  v4l2_format format = {};
  format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  format.fmt.pix.pixelformat = pixelFormat;
  format.fmt.pix.width = width;
  format.fmt.pix.height = height;
  format.fmt.pix.field = V4L2_FIELD_NONE;
  return Ioctl(VIDIOC_TRY_FMT, &format) == 0 && format.fmt.pix.pixelformat == pixelFormat &&
         format.fmt.pix.width == width && format.fmt.pix.height == height;
}

std::vector<std::pair<uint32_t, uint32_t>> V4l2Device::Sizes(uint32_t pixelFormat) {
  // Sizes a capture card is commonly set to, offered where a device takes a
  // range of sizes.
  static constexpr std::pair<uint32_t, uint32_t> kCommon[] = {
      {320, 240}, {640, 480}, {720, 480}, {720, 576}, {1280, 720}, {1920, 1080}};
  std::vector<std::pair<uint32_t, uint32_t>> sizes;
  // The ioctl fails once the index is past the last entry, which ends the loop; a format without
  // sizes yields an empty list.
  for (uint32_t s = 0;; ++s) {
    v4l2_frmsizeenum size = {};
    size.index = s;
    size.pixel_format = pixelFormat;
    if (Ioctl(VIDIOC_ENUM_FRAMESIZES, &size)) break;
    if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
      sizes.emplace_back(size.discrete.width, size.discrete.height);
      continue;
    }
    const v4l2_frmsize_stepwise& range = size.stepwise;
    for (const auto& [w, h] : kCommon) {
      // The size must lie on the driver's grid, counted from its minimum: with a minimum of 48 and
      // a step of 16, 720 is in because 672 is 42 steps. A step of 0 is not tested, as it would be
      // a divisor.
      const bool inside = w >= range.min_width && w <= range.max_width && h >= range.min_height &&
                          h <= range.max_height && (!range.step_width || (w - range.min_width) % range.step_width == 0) &&
                          (!range.step_height || (h - range.min_height) % range.step_height == 0);
      if (inside && Takes(pixelFormat, w, h)) sizes.emplace_back(w, h);
    }
    break;  // a range is the only entry there is
  }
  return sizes;
}

// Gives one entry for each format and size, with the shortest and longest frame interval found
// over all that the driver lists.
std::vector<V4l2Device::FrameSize> V4l2Device::EnumerateFrameSizes() {
  std::vector<FrameSize> sizes;
  for (uint32_t f = 0;; ++f) {
    v4l2_fmtdesc format = {};
    format.index = f;
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (Ioctl(VIDIOC_ENUM_FMT, &format)) break;
    for (const auto& [width, height] : Sizes(format.pixelformat)) {
      // Without intervals to tell, 30 frames a second.
      FrameSize entry = {format.pixelformat, width, height, 1, 30, 1, 30};
      bool any = false;
      for (uint32_t i = 0;; ++i) {
        v4l2_frmivalenum interval = {};
        interval.index = i;
        interval.pixel_format = format.pixelformat;
        interval.width = width;
        interval.height = height;
        if (Ioctl(VIDIOC_ENUM_FRAMEINTERVALS, &interval)) break;
        v4l2_fract shortest = interval.discrete, longest = interval.discrete;
        if (interval.type != V4L2_FRMIVAL_TYPE_DISCRETE) {
          shortest = interval.stepwise.min;
          longest = interval.stepwise.max;
        }
        // Skipped because these fractions are later divided out.
        if (!shortest.denominator || !longest.denominator) continue;
        auto shorter = [](v4l2_fract a, uint32_t n, uint32_t d) {
          // Compares by cross-multiplying in 64 bits, with no rounding or overflow: 1/60 is
          // shorter than 1/30 because 1 * 30 < 1 * 60.
          return static_cast<uint64_t>(a.numerator) * d < static_cast<uint64_t>(n) * a.denominator;
        };
        // The first usable interval replaces the 1/30 default even if it is longer; later ones
        // must be shorter.
        if (!any || shorter(shortest, entry.minNumerator, entry.minDenominator))
          entry.minNumerator = shortest.numerator, entry.minDenominator = shortest.denominator;
        if (!any || !shorter(longest, entry.maxNumerator, entry.maxDenominator))
          entry.maxNumerator = longest.numerator, entry.maxDenominator = longest.denominator;
        any = true;
        // A continuous or stepwise range is a single entry that covers everything.
        if (interval.type != V4L2_FRMIVAL_TYPE_DISCRETE) break;
      }
      sizes.push_back(entry);
    }
  }
  return sizes;
}

int V4l2Device::SetFormat(uint32_t pixelFormat, uint32_t* width, uint32_t* height, uint32_t* bytesPerLine,
                          uint32_t* sizeImage) {
  v4l2_format format = {};
  format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  format.fmt.pix.pixelformat = pixelFormat;
  format.fmt.pix.width = *width;
  format.fmt.pix.height = *height;
  format.fmt.pix.field = V4L2_FIELD_NONE;
  if (int error = Ioctl(VIDIOC_S_FMT, &format)) return error;
  // Another pixel format could not be read as the caller expects, so it is an error. A changed
  // size is passed back for the caller to judge.
  if (format.fmt.pix.pixelformat != pixelFormat) return EINVAL;
  *width = format.fmt.pix.width;
  *height = format.fmt.pix.height;
  *bytesPerLine = format.fmt.pix.bytesperline;
  *sizeImage = format.fmt.pix.sizeimage;
  return 0;
}

int V4l2Device::SetFrameInterval(uint32_t* numerator, uint32_t* denominator) {
  v4l2_streamparm parm = {};
  parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  parm.parm.capture.timeperframe = {*numerator, *denominator};
  if (int error = Ioctl(VIDIOC_S_PARM, &parm)) return error;
  // The driver reports the interval it settled on. With a denominator of 0 it reported none, and
  // the caller's values stay.
  if (parm.parm.capture.timeperframe.denominator) {
    *numerator = parm.parm.capture.timeperframe.numerator;
    *denominator = parm.parm.capture.timeperframe.denominator;
  }
  return 0;
}

// Sets the format the device already has, so nothing changes, but a driver answers EBUSY while
// buffers are allocated, for instance by another program.
int V4l2Device::CheckNotBusy() {
  v4l2_format format = {};
  format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (int error = Ioctl(VIDIOC_G_FMT, &format)) return error;
  return Ioctl(VIDIOC_S_FMT, &format);
}

int V4l2Device::QueryControl(uint32_t id, ControlRange* range) {
  v4l2_queryctrl query = {};
  query.id = id;
  if (int error = Ioctl(VIDIOC_QUERYCTRL, &query)) return error;
  // A disabled control is reported like a missing one, with EINVAL.
  if (query.flags & V4L2_CTRL_FLAG_DISABLED) return EINVAL;
  *range = {query.minimum, query.maximum, query.step, query.default_value};
  return 0;
}

int V4l2Device::GetControl(uint32_t id, int32_t* value) {
  v4l2_control control = {id, 0};
  if (int error = Ioctl(VIDIOC_G_CTRL, &control)) return error;
  *value = control.value;
  return 0;
}

int V4l2Device::SetControl(uint32_t id, int32_t value) {
  v4l2_control control = {id, value};
  return Ioctl(VIDIOC_S_CTRL, &control);
}

int V4l2Device::StartStreaming(uint32_t count) {
  StopStreaming();
  // A wake of the last run is spent.
  if (wakeFd_ < 0) wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) return errno;
  uint64_t spent;
  // A read resets the counter to 0, and the next fails at once because the descriptor is
  // non-blocking. A leftover wake would make every Dequeue return ECANCELED.
  while (read(wakeFd_, &spent, sizeof spent) > 0) {
  }
  v4l2_requestbuffers request = {};
  request.count = count;
  request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  request.memory = V4L2_MEMORY_MMAP;
  if (int error = Ioctl(VIDIOC_REQBUFS, &request)) return error;
  if (request.count == 0) return ENOMEM;
  // The driver writes the granted number back into request.count, so that is the number to map.
  for (uint32_t i = 0; i < request.count; ++i) {
    v4l2_buffer buffer = {};
    buffer.index = i;
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    int error = Ioctl(VIDIOC_QUERYBUF, &buffer);
    void* address = error ? MAP_FAILED
                          : mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, buffer.m.offset);
    if (address == MAP_FAILED) {
      // If the query succeeded, mmap failed and errno has the reason; it is saved before
      // StopStreaming makes further calls.
      error = error ? error : errno;
      StopStreaming();
      return error;
    }
    // Recorded before it is queued, so that StopStreaming unmaps this one too if queueing fails.
    buffers_.push_back({address, buffer.length});
    if ((error = Ioctl(VIDIOC_QBUF, &buffer))) {
      StopStreaming();
      return error;
    }
  }
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (int error = Ioctl(VIDIOC_STREAMON, &type)) {
    StopStreaming();
    return error;
  }
  streaming_ = true;
  return 0;
}

// Undoes a start in reverse: stream off, unmap, then free, as a driver may refuse to free buffers
// that are still mapped. It also cleans up a start that failed partway, and does nothing more once
// all is released.
void V4l2Device::StopStreaming() {
  if (fd_ < 0) return;
  if (streaming_) {
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    Ioctl(VIDIOC_STREAMOFF, &type);
    streaming_ = false;
  }
  for (const Mapping& mapping : buffers_) munmap(mapping.address, mapping.length);
  if (!buffers_.empty()) {
    buffers_.clear();
    v4l2_requestbuffers request = {};
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    Ioctl(VIDIOC_REQBUFS, &request);  // count 0 frees them
  }
}

// Waits without a timeout for a frame or a wake. The frame's data points into the mapping, so it
// is good only until Requeue or StopStreaming.
int V4l2Device::Dequeue(Frame* frame) {
  pollfd waits[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  int ready;
  do ready = poll(waits, wakeFd_ >= 0 ? 2 : 1, -1);
  while (ready < 0 && errno == EINTR);
  if (ready < 0) return errno;
  // A wake goes before a ready frame. It is not read here, so further calls also return ECANCELED
  // until the next StartStreaming.
  if (waits[1].revents & POLLIN) return ECANCELED;
  const pollfd& wait = waits[0];
  if (wait.revents & (POLLERR | POLLHUP | POLLNVAL)) {
    // If a frame is still readable despite the error flags, it is fetched first.
    if (!(wait.revents & POLLIN)) return ENODEV;
  }
  v4l2_buffer buffer = {};
  buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  buffer.memory = V4L2_MEMORY_MMAP;
  if (int error = Ioctl(VIDIOC_DQBUF, &buffer)) return error;
  if (buffer.index >= buffers_.size()) return EIO;
  frame->data = static_cast<const uint8_t*>(buffers_[buffer.index].address);
  // Capped at the mapping's length, so a reader that keeps to bytesUsed stays inside it.
  frame->bytesUsed = std::min<size_t>(buffer.bytesused, buffers_[buffer.index].length);
  frame->timestampUs = static_cast<int64_t>(buffer.timestamp.tv_sec) * 1000000 + buffer.timestamp.tv_usec;
  frame->monotonic = (buffer.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
  frame->index = buffer.index;
  frame->sequence = buffer.sequence;
  // A buffer the driver marks as broken still goes back to it; the caller
  // drops it by its empty size.
  if (buffer.flags & V4L2_BUF_FLAG_ERROR) frame->bytesUsed = 0;
  return 0;
}

// Hands the buffer back to the driver, which may refill it at once. An index outside the mapped
// buffers, as after a stop, gives EINVAL.
int V4l2Device::Requeue(uint32_t index) {
  if (index >= buffers_.size()) return EINVAL;
  v4l2_buffer buffer = {};
  buffer.index = index;
  buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  buffer.memory = V4L2_MEMORY_MMAP;
  return Ioctl(VIDIOC_QBUF, &buffer);
}
