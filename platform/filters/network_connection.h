// One connection to a network stream through libavformat: opened with a
// timeout on every blocking read, and a stop flag that ends a read at once
// (libavformat's interrupt callback). Reads the packets of the stream's
// first video stream.
#pragma once

#include <platform/dshow_base.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <atomic>
#include <memory>
#include <string>

class NetworkConnection {
 public:
  ~NetworkConnection();
  NetworkConnection(const NetworkConnection&) = delete;
  NetworkConnection& operator=(const NetworkConnection&) = delete;

  // Connects to `url` and reads its stream layout. A connection that the
  // server refuses, a stream without video or `*stop` (if given) turning
  // true fails; `*reason` then tells why (without the URL).
  static std::unique_ptr<NetworkConnection> Open(const std::string& url, const std::atomic<bool>* stop,
                                                 std::string* reason);

  // From now on `*stop` turning true ends a read; it must outlive the
  // connection, or be replaced first.
  void InterruptOn(const std::atomic<bool>* stop) { stop_.store(stop); }

  const AVStream& Video() const { return *context_->streams[video_]; }
  // The next packet of the video stream: S_OK; a failure when the stream
  // ended, the connection broke, a read timed out or the stop was asked
  // for, with `*reason`.
  HRESULT Read(AVPacket* packet, std::string* reason);

 private:
  NetworkConnection() = default;
  // libavformat's interrupt callback, on the connection itself: the
  // protocols it opens keep a copy of the callback, so the flag it reads
  // can change only behind it.
  static int Interrupted(void* connection);

  std::atomic<const std::atomic<bool>*> stop_{nullptr};
  AVFormatContext* context_ = nullptr;
  int video_ = -1;
};

// libavformat's text for an error code.
std::string AvErrorText(int error);
