// Transform filters: one input, one output, on the upstream thread.
#pragma once

#include <platform/dshow/base/pins.h>

#include <vector>

class BaseTransformFilter;

// Pins of the transform filters: they ask their filter.
class TransformInputPin : public BaseInputPin {
 public:
  TransformInputPin(BaseTransformFilter* filter);
  HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) override;

 protected:
  HRESULT OnReceive(IMediaSample* sample) override;
  HRESULT OnEndOfStream() override;
  HRESULT OnBeginFlush() override;
  HRESULT OnEndFlush() override;
  HRESULT OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

 private:
  BaseTransformFilter* owner_;
};

class TransformOutputPin : public BaseOutputPin {
 public:
  TransformOutputPin(BaseTransformFilter* filter);
  HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) override;
  std::vector<MediaType> ProposedTypes() override;

 protected:
  HRESULT CompleteConnect(IPin* receiver) override;
  bool DecideBufferSize(const AM_MEDIA_TYPE& type, ALLOCATOR_PROPERTIES& properties) override;

 private:
  BaseTransformFilter* owner_;
};

// One input, one output; samples are handled on the upstream thread.
class BaseTransformFilter : public BaseFilter {
 public:
  explicit BaseTransformFilter(const CLSID& clsid);

  // What the filter takes on its input.
  virtual HRESULT CheckInputType(const AM_MEDIA_TYPE& input) = 0;
  // The output types it offers for the connected input type.
  virtual std::vector<MediaType> OutputTypes(const AM_MEDIA_TYPE& input) = 0;
  virtual HRESULT CheckTransform(const AM_MEDIA_TYPE& input, const AM_MEDIA_TYPE& output) = 0;
  // Output pool; false: no pool, samples are passed on.
  virtual bool DecideBufferSize(const AM_MEDIA_TYPE& output, ALLOCATOR_PROPERTIES& properties) = 0;
  // Both sides are connected (the output just now): prepare for the types.
  virtual HRESULT OnConnected() { return S_OK; }
  // A sample from upstream, on its thread.
  virtual HRESULT Receive(IMediaSample* sample) = 0;
  // The end of the stream and a new segment, on the upstream thread; passed
  // on downstream unless the filter has something to send first.
  virtual HRESULT EndOfStream();
  virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
  // A flush begins, on the thread that flushes (the input already says it
  // is flushing); passed on downstream. A filter whose streaming thread may
  // wait for something wakes it here.
  virtual HRESULT BeginFlush();

  TransformInputPin& Input() { return input_; }
  TransformOutputPin& Output() { return output_; }

 private:
  TransformInputPin input_;
  TransformOutputPin output_;
};

// Writes a new sample from the output pool for every input sample.
class TransformFilter : public BaseTransformFilter {
 public:
  using BaseTransformFilter::BaseTransformFilter;
  bool DecideBufferSize(const AM_MEDIA_TYPE& output, ALLOCATOR_PROPERTIES& properties) override;
  HRESULT Receive(IMediaSample* sample) override;

 protected:
  // `output` comes with the input's times and flags and its full size as the
  // data length. S_FALSE drops the sample; a failure stops the stream.
  virtual HRESULT Transform(IMediaSample* input, IMediaSample* output) = 0;
};

// Passes every sample on unchanged after TransformInPlace; the output has the
// input's type.
class InPlaceTransformFilter : public BaseTransformFilter {
 public:
  using BaseTransformFilter::BaseTransformFilter;
  std::vector<MediaType> OutputTypes(const AM_MEDIA_TYPE& input) override;
  HRESULT CheckTransform(const AM_MEDIA_TYPE& input, const AM_MEDIA_TYPE& output) override;
  bool DecideBufferSize(const AM_MEDIA_TYPE&, ALLOCATOR_PROPERTIES&) override { return false; }
  HRESULT Receive(IMediaSample* sample) override;

 protected:
  virtual HRESULT TransformInPlace(IMediaSample* sample) = 0;
};
