// One connection to a network stream through libavformat: opened with a
// timeout on every blocking read, and a stop that ends a read (libavformat's
// interrupt callback). Reads the packets of the stream's first video stream.
#pragma once

#include <platform/dshow_base.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

// A stop as a connection's blocking calls see it. A read that libavformat
// interrupts leaves the connection unusable, so a read is given a moment to
// end by itself first: a live stream brings a packet every frame, and only a
// server gone silent keeps a read waiting longer.
class ConnectionStop {
 public:
  static constexpr std::chrono::milliseconds kGrace{250};

  void Ask() { askedAt_.store(std::chrono::steady_clock::now().time_since_epoch().count()); }
  void Clear() { askedAt_.store(0); }
  bool Asked() const { return askedAt_.load() != 0; }
  // Whether a blocking call is to give up now.
  bool Due() const {
    const auto asked = askedAt_.load();
    return asked != 0 && std::chrono::steady_clock::now().time_since_epoch().count() - asked >=
                             std::chrono::steady_clock::duration(kGrace).count();
  }

 private:
  std::atomic<std::chrono::steady_clock::rep> askedAt_{0};
};

class NetworkConnection {
 public:
  ~NetworkConnection();
  NetworkConnection(const NetworkConnection&) = delete;
  NetworkConnection& operator=(const NetworkConnection&) = delete;

  // Connects to `url` and reads its stream layout. A connection that the
  // server refuses, a stream without video or `*stop` (if given) coming due
  // fails; `*reason` then tells why (without the URL).
  static std::unique_ptr<NetworkConnection> Open(const std::string& url, const ConnectionStop* stop,
                                                 std::string* reason);

  // From now on `*stop` coming due ends a read; it must outlive the
  // connection, or be replaced first.
  void InterruptOn(const ConnectionStop* stop) { stop_.store(stop); }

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

  std::atomic<const ConnectionStop*> stop_{nullptr};
  AVFormatContext* context_ = nullptr;
  int video_ = -1;
};

// libavformat's text for an error code.
std::string AvErrorText(int error);
