// A transform that decodes one compressed device format with FFmpeg into
// RGB24 bottom-up, scaled by libswscale to the output size the derived
// filter asks for. Each input sample is one whole frame.
#pragma once

#include "codecs/decoder_thread_budget.h"
#include "codecs/dib_picture.h"

#include <platform/dshow_base.h>
#include <platform/stream_config.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <optional>
#include <vector>

class DeviceDecoder : public TransformFilter {
 public:
  DeviceDecoder(const CLSID& clsid, const GUID& subtype, AVCodecID codec);
  ~DeviceDecoder() override;

  HRESULT CheckInputType(const AM_MEDIA_TYPE& input) override;
  std::vector<MediaType> OutputTypes(const AM_MEDIA_TYPE& input) override;
  HRESULT CheckTransform(const AM_MEDIA_TYPE& input, const AM_MEDIA_TYPE& output) override;
  HRESULT OnConnected() override;

 protected:
  // Whether the decoder takes frames of this size.
  virtual bool SizeAccepted(LONG width, LONG height) = 0;
  // The picture size it outputs for input frames of this size.
  virtual SIZE OutputSize(LONG width, LONG height) = 0;
  // A faster decoder's try at one frame, straight into the bottom-up RGB24
  // output of the connected size; false leaves the frame to FFmpeg.
  virtual bool DecodeDirect(const BYTE* /*frame*/, size_t /*length*/, BYTE* /*rgb*/, LONG /*stride*/) {
    return false;
  }
  SIZE ConnectedOutputSize() const { return output_; }
  HRESULT Transform(IMediaSample* input, IMediaSample* output) override;
  // One frame into an output sample, DecodeDirect's way or FFmpeg's: S_OK,
  // or S_FALSE for a frame that does not decode. FFmpeg shares the bytes of
  // a demuxed packet's `input` sample, and copies any others.
  HRESULT DecodeInto(const BYTE* source, size_t length, IMediaSample* output, IMediaSample* input = nullptr);

 private:
  void Close();

  GUID subtype_;
  AVCodecID codec_;
  // Set in OnConnected, used on the streaming thread.
  AVCodecContext* context_ = nullptr;
  std::optional<DecoderThreadShare> threadShare_;  // while context_ is open
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  DibPictureConverter converter_;
  SIZE output_ = {};
  std::vector<uint8_t> padded_;  // FFmpeg reads a little past the data
};
