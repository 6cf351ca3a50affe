// A transform that decodes one compressed device format with FFmpeg into
// RGB24 bottom-up, scaled by libswscale to the output size the derived
// filter asks for. Each input sample is one whole frame.
#pragma once

#include <platform/dshow_base.h>
#include <platform/stream_config.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <vector>

struct SwsContext;

class DeviceDecoder : public TransformFilter {
 public:
  DeviceDecoder(const CLSID& clsid, const GUID& subtype, AVCodecID codec);
  ~DeviceDecoder() override;

  HRESULT CheckInputType(const AM_MEDIA_TYPE& input) override;
  std::vector<MediaType> OutputTypes(const AM_MEDIA_TYPE& input) override;
  HRESULT CheckTransform(const AM_MEDIA_TYPE& input, const AM_MEDIA_TYPE& output) override;
  HRESULT OnConnected() override;
  bool DecideBufferSize(const AM_MEDIA_TYPE& output, ALLOCATOR_PROPERTIES& properties) override;

 protected:
  // Whether the decoder takes frames of this size.
  virtual bool SizeAccepted(LONG width, LONG height) = 0;
  // The picture size it outputs for input frames of this size.
  virtual SIZE OutputSize(LONG width, LONG height) = 0;
  HRESULT Transform(IMediaSample* input, IMediaSample* output) override;

 private:
  void Close();

  GUID subtype_;
  AVCodecID codec_;
  // Set in OnConnected, used on the streaming thread.
  AVCodecContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  SwsContext* scaler_ = nullptr;
  SIZE output_ = {};
  std::vector<uint8_t> padded_;  // FFmpeg reads a little past the data
};
