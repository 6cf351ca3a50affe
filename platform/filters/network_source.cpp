// A network stream as a live source. It behaves as a camera does: its one
// output pin offers the stream's own format through stream configuration,
// each packet goes out stamped with the time it arrived, and nothing waits
// for the host. When the connection breaks (the server went away, fell
// silent past the read timeout, or ended the stream), the graph hears of a
// lost device and the pin connects again by itself, waiting 0.25 s and then
// twice as long after each failed attempt, up to 4 s, until it is stopped;
// once it is back, the graph hears that the device is available again.
#include "network_source.h"

#include "capture_stream.h"
#include "network_connection.h"
#include "stream_media_type.h"
#include "task_memory_text.h"

#include <platform/network_url.h>
#include <platform/text_conversion.h>
#include <tobrix/dbg.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace {

constexpr std::chrono::milliseconds kFirstRetry{250};
constexpr std::chrono::milliseconds kLongestRetry{4000};

// EC_DEVICE_LOST's p2: the device went away, or is there again.
constexpr LONG_PTR kDeviceRemoved = 0;
constexpr LONG_PTR kDeviceAvailable = 1;

CaptureCapability CapabilityOf(const AVStream& video) {
  MediaType type = StreamMediaType(video);
  const VIDEOINFOHEADER& format = *type.VideoInfo();
  CaptureCapability capability =
      MakeCapability(type.get().subtype, format.bmiHeader.biCompression, format.bmiHeader.biBitCount,
                     format.bmiHeader.biWidth, format.bmiHeader.biHeight, format.bmiHeader.biSizeImage,
                     format.AvgTimePerFrame, format.AvgTimePerFrame);
  // The stream's own type carries its codec data, which the decoder needs.
  type.get().bFixedSizeSamples = FALSE;
  type.get().lSampleSize = static_cast<ULONG>(format.bmiHeader.biSizeImage);
  capability.type = type;
  return capability;
}

class NetworkStream : public CaptureStream {
 public:
  NetworkStream(BaseFilter* filter, std::string url, std::unique_ptr<NetworkConnection> connection)
      : CaptureStream(filter, u"Capture"),
        url_(std::move(url)),
        shownUrl_(RedactUrlCredentials(url_)),
        connection_(std::move(connection)) {
    connection_->InterruptOn(&stop_);
    std::vector<CaptureCapability> capabilities;
    capabilities.push_back(CapabilityOf(connection_->Video()));
    SetCapabilities(std::move(capabilities));
  }
  ~NetworkStream() override { av_packet_free(&packet_); }

  HRESULT Active() override {
    if (!packet_ && !(packet_ = av_packet_alloc())) return E_OUTOFMEMORY;
    wake_.Start();
    stop_.Clear();
    return CaptureStream::Active();
  }
  void Inactive() override {
    wake_.Stop();
    stop_.Ask();  // and a read that does not end by itself is interrupted
    CaptureStream::Inactive();
  }
  // The filter changed state: a paused stream looks whether it runs now.
  void Wake() { wake_.Wake(); }

 protected:
  // The connection stays open while the stream is stopped or paused, and is
  // not read meanwhile: what the server sends waits in the connection, and
  // the stream goes on with it when it runs again. A server that gave up
  // on us meanwhile is a lost connection like any other.
  HRESULT FillBuffer(IMediaSample* sample) override {
    for (;;) {
      if (!AwaitRunning()) return E_ABORT;
      if (!connection_ && !Reconnect()) return E_ABORT;
      std::string reason;
      if (!pending_ && FAILED(connection_->Read(packet_, &reason))) {
        if (wake_.stopping) {
          // An interrupted read spoils the connection: the next run makes a
          // new one.
          if (stop_.Due()) connection_.reset();
          return E_ABORT;
        }
        dbg("network source: lost %s (%s)\n", shownUrl_.c_str(), reason.c_str());
        connection_.reset();
        lost_ = true;
        filter_->NotifyEvent(EC_DEVICE_LOST, reinterpret_cast<LONG_PTR>(static_cast<IUnknown*>(filter_)),
                             kDeviceRemoved);
        continue;
      }
      // A packet read as the stop came goes out first when the stream runs
      // again.
      pending_ = wake_.stopping;
      if (pending_) return E_ABORT;
      if (CopyPacket(sample)) return S_OK;
    }
  }

 private:
  // False when the stream stops first.
  bool AwaitRunning() {
    std::unique_lock guard(wake_.mutex);
    wake_.changed.wait(guard, [&] { return wake_.stopping.load() || filter_->State() == State_Running; });
    return !wake_.stopping;
  }

  bool CopyPacket(IMediaSample* sample) {
    // The graph's stream time may start a moment after the run: what the
    // connection held by then is due at once.
    const REFERENCE_TIME start = std::max<REFERENCE_TIME>(0, SystemClockNow() - filter_->StartTime());
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    if (!data) return false;
    if (packet_->size > sample->GetSize()) {
      dbg("network source: a packet of %d bytes from %s is larger than a picture, dropped\n", packet_->size,
          shownUrl_.c_str());
      return false;
    }
    std::memcpy(data, packet_->data, static_cast<size_t>(packet_->size));
    sample->SetActualDataLength(packet_->size);
    REFERENCE_TIME stop = start + std::max<REFERENCE_TIME>(1, Current().VideoInfo()->AvgTimePerFrame);
    sample->SetTime(&start, &stop);
    sample->SetSyncPoint((packet_->flags & AV_PKT_FLAG_KEY) != 0);
    sample->SetDiscontinuity(resumed_);
    resumed_ = false;
    return true;
  }

  // Connects again: at once when the stream was stopped, otherwise after
  // the back-off's wait, which doubles after each failed attempt. False
  // when the stop came first.
  bool Reconnect() {
    const char* const again = lost_ ? "reconnect" : "connect";
    std::chrono::milliseconds wait = lost_ ? kFirstRetry : std::chrono::milliseconds(0);
    for (int attempt = 1;; ++attempt) {
      {
        std::unique_lock guard(wake_.mutex);
        if (wake_.changed.wait_for(guard, wait, [&] { return wake_.stopping.load(); })) return false;
      }
      std::string reason;
      std::unique_ptr<NetworkConnection> connection = NetworkConnection::Open(url_, &stop_, &reason);
      if (wake_.stopping) return false;
      if (connection && !SameFormat(connection->Video())) {
        reason = "the stream's format changed";
        connection.reset();
      }
      if (connection) {
        dbg("network source: attempt %d to %s to %s succeeded\n", attempt, again, shownUrl_.c_str());
        connection_ = std::move(connection);
        resumed_ = true;
        if (lost_)
          filter_->NotifyEvent(EC_DEVICE_LOST, reinterpret_cast<LONG_PTR>(static_cast<IUnknown*>(filter_)),
                               kDeviceAvailable);
        lost_ = false;
        return true;
      }
      wait = std::clamp(wait * 2, kFirstRetry, kLongestRetry);
      dbg("network source: attempt %d to %s to %s failed (%s), next in %d ms\n", attempt, again, shownUrl_.c_str(),
          reason.c_str(), static_cast<int>(wait.count()));
    }
  }

  // The pins behind were connected for the stream's format: a stream that
  // comes back in another cannot go on through them.
  bool SameFormat(const AVStream& video) const {
    const VIDEOINFOHEADER& current = *Current().VideoInfo();
    const MediaType type = StreamMediaType(video);
    return type.get().subtype == Current().get().subtype &&
           type.VideoInfo()->bmiHeader.biWidth == current.bmiHeader.biWidth &&
           type.VideoInfo()->bmiHeader.biHeight == current.bmiHeader.biHeight;
  }

  const std::string url_;
  const std::string shownUrl_;
  CaptureWake wake_;
  ConnectionStop stop_;
  // Streaming thread only, and the filter's while stopped:
  std::unique_ptr<NetworkConnection> connection_;
  AVPacket* packet_ = nullptr;
  bool resumed_ = true;  // the next sample begins the stream anew
  bool lost_ = false;    // the graph was told of a loss, and not yet of the return
  bool pending_ = false;  // packet_ holds a packet not yet sent
};

class NetworkSource : public WithInterfaces<SourceFilter, IFileSourceFilter> {
 public:
  NetworkSource(std::u16string url, std::unique_ptr<NetworkConnection> connection)
      : WithInterfaces(CLSID_NetworkSource), url_(std::move(url)),
        stream_(this, WidePathToUtf8(url_.c_str()), std::move(connection)) {
    AddStream(&stream_);
  }
  ~NetworkSource() override { Stop(); }


  // Created connected: there is nothing more to load.
  HRESULT Load(LPCWSTR, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
  HRESULT GetCurFile(LPWSTR* fileName, AM_MEDIA_TYPE* type) override {
    if (!fileName) return E_POINTER;
    HRESULT hr = CopyToTaskMemory(url_, fileName);
    if (FAILED(hr)) return hr;
    if (type) *type = AM_MEDIA_TYPE{};
    return S_OK;
  }

 private:
  void StateChanged() override { stream_.Wake(); }

  std::u16string url_;
  NetworkStream stream_;
};

}  // namespace

HRESULT CreateNetworkSource(LPCWSTR url, IBaseFilter** source) {
  if (!url || !source) return E_POINTER;
  *source = nullptr;
  const std::string address = WidePathToUtf8(url);
  // Nothing stops the first connection but its timeout; the stream takes it
  // over with its own stop.
  std::string reason;
  std::unique_ptr<NetworkConnection> connection = NetworkConnection::Open(address, nullptr, &reason);
  if (!connection) {
    dbg("network source: cannot open %s (%s)\n", RedactUrlCredentials(address).c_str(), reason.c_str());
    return VFW_E_CANNOT_CONNECT;
  }
  auto* filter = new (std::nothrow) NetworkSource(url, std::move(connection));
  if (!filter) return E_OUTOFMEMORY;
  *source = filter;
  return S_OK;
}
