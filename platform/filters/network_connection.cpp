#include "network_connection.h"

namespace {

// How long a connection attempt or a read may block before it fails: a
// server that went silent counts as lost after this.
constexpr const char* kTimeoutMicroseconds = "5000000";

// The options every connection gets. Each protocol takes the ones it knows
// (and libavformat leaves the others in the dictionary).
AVDictionary* ConnectionOptions(const std::string& url) {
  AVDictionary* options = nullptr;
  // Every blocking read and write of the protocol layer.
  av_dict_set(&options, "rw_timeout", kTimeoutMicroseconds, 0);
  // RTSP's socket timeout, HTTP's and UDP's read timeout.
  av_dict_set(&options, "timeout", kTimeoutMicroseconds, 0);
  // RTP over the RTSP connection: no datagram is lost on the way, and one
  // port is all a firewall has to let through.
  if (url.rfind("rtsp", 0) == 0) av_dict_set(&options, "rtsp_transport", "tcp", 0);
  // The layout is read from the first second; the packets read for it are
  // the stream's first and go out as well.
  av_dict_set(&options, "analyzeduration", "1000000", 0);
  av_dict_set(&options, "probesize", "1000000", 0);
  // An HTTP stream whose server drops the connection is lost, not reopened
  // behind our back at a position it cannot have.
  av_dict_set(&options, "reconnect", "0", 0);
  return options;
}

}  // namespace

std::string AvErrorText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

NetworkConnection::~NetworkConnection() {
  avformat_close_input(&context_);
}

int NetworkConnection::Interrupted(void* connection) {
  const ConnectionStop* stop = static_cast<NetworkConnection*>(connection)->stop_.load();
  return stop && stop->Due() ? 1 : 0;
}

std::unique_ptr<NetworkConnection> NetworkConnection::Open(const std::string& url, const ConnectionStop* stop,
                                                           std::string* reason) {
  std::unique_ptr<NetworkConnection> connection(new NetworkConnection);
  AVFormatContext* context = avformat_alloc_context();
  if (!context) {
    *reason = "out of memory";
    return nullptr;
  }
  connection->InterruptOn(stop);
  context->interrupt_callback = {&NetworkConnection::Interrupted, connection.get()};
  AVDictionary* options = ConnectionOptions(url);
  int error = avformat_open_input(&context, url.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (error < 0) {
    // avformat_open_input frees the context when it fails.
    *reason = AvErrorText(error);
    return nullptr;
  }
  connection->context_ = context;
  if ((error = avformat_find_stream_info(context, nullptr)) < 0) {
    *reason = AvErrorText(error);
    return nullptr;
  }
  connection->video_ = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (connection->video_ < 0) {
    *reason = "the stream has no video";
    return nullptr;
  }
  const AVCodecParameters& codec = *connection->Video().codecpar;
  if (codec.width <= 0 || codec.height <= 0) {
    *reason = "the stream tells no picture size";
    return nullptr;
  }
  // Only the video stream's packets are read off the connection.
  for (unsigned i = 0; i < context->nb_streams; ++i)
    context->streams[i]->discard = static_cast<int>(i) == connection->video_ ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  return connection;
}

HRESULT NetworkConnection::Read(AVPacket* packet, std::string* reason) {
  for (;;) {
    av_packet_unref(packet);
    const int error = av_read_frame(context_, packet);
    if (error == AVERROR(EAGAIN)) continue;
    if (error < 0) {
      *reason = error == AVERROR_EOF ? "the stream ended" : AvErrorText(error);
      return E_FAIL;
    }
    if (packet->stream_index == video_ && packet->size > 0) return S_OK;
  }
}
