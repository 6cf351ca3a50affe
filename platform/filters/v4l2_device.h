// A V4L2 video capture device: the ioctls and nothing of filters or pins.
// Single-planar capture with mmap streaming.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class V4l2Device {
 public:
  struct Node {
    std::string path;
    std::string card;
  };
  // Nodes that capture video (single-planar), /dev/video0 first.
  static std::vector<Node> ListCaptureNodes();

  // A frame size with the frame intervals the device offers for it, as
  // numerator/denominator seconds; the shortest interval first.
  struct FrameSize {
    uint32_t pixelFormat;
    uint32_t width;
    uint32_t height;
    uint32_t minNumerator, minDenominator;  // the shortest interval
    uint32_t maxNumerator, maxDenominator;  // the longest
  };

  struct Frame {
    const uint8_t* data;
    size_t bytesUsed;
    int64_t timestampUs;  // microseconds
    bool monotonic;       // the time is CLOCK_MONOTONIC's
    uint32_t index;       // hand back with Requeue
    uint32_t sequence;
  };

  V4l2Device() = default;
  ~V4l2Device();
  V4l2Device(const V4l2Device&) = delete;
  V4l2Device& operator=(const V4l2Device&) = delete;

  // Opens a capture node; the error is the errno of the failure (ENODEV
  // when it does not capture video).
  int Open(const std::string& path);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& Card() const { return card_; }

  // Every format and size the device enumerates (for a range of sizes, the
  // common sizes inside it), each with its range of intervals.
  std::vector<FrameSize> EnumerateFrameSizes();
  // Sets format and interval; the device may adjust them: what it set comes
  // back through the arguments. 0 or an errno (EBUSY while another handle
  // streams).
  int SetFormat(uint32_t pixelFormat, uint32_t* width, uint32_t* height, uint32_t* bytesPerLine,
                uint32_t* sizeImage);
  int SetFrameInterval(uint32_t* numerator, uint32_t* denominator);
  // Gets and sets again the current format: EBUSY when someone streams.
  int CheckNotBusy();

  // A control by its V4L2 id: range and default, and its value. 0 or an
  // errno (EINVAL when the device has no such control).
  struct ControlRange {
    int32_t minimum, maximum, step, defaultValue;
  };
  int QueryControl(uint32_t id, ControlRange* range);
  int GetControl(uint32_t id, int32_t* value);
  int SetControl(uint32_t id, int32_t value);

  // Allocates and maps `count` buffers, queues them and starts streaming.
  int StartStreaming(uint32_t count);
  // Stops streaming and unmaps the buffers.
  void StopStreaming();
  // Waits for a filled buffer, or for WakeDequeue. 0 with `frame` set;
  // ECANCELED when woken; any other errno means the device failed (ENODEV:
  // it is gone).
  int Dequeue(Frame* frame);
  // Ends the Dequeue in progress and every later one, from any thread,
  // until StartStreaming: one more fd in Dequeue's poll.
  void WakeDequeue();
  int Requeue(uint32_t index);

 private:
  int Ioctl(unsigned long request, void* argument);
  std::vector<std::pair<uint32_t, uint32_t>> Sizes(uint32_t pixelFormat);
  // Whether the device would set the size as it stands.
  bool Takes(uint32_t pixelFormat, uint32_t width, uint32_t height);

  int fd_ = -1;
  std::string card_;
  struct Mapping {
    void* address;
    size_t length;
  };
  std::vector<Mapping> buffers_;
  bool streaming_ = false;
  int wakeFd_ = -1;  // eventfd
};
