/*
 * Connects one input pin to one output pin through a filter that changes samples on the way. The
 * pins hold little logic: they pass type checks, samples and stream events to the owning filter,
 * which sends results on through the output pin. The input has to be connected first, because
 * output types are derived from its type. TransformFilter copies into a new buffer, while
 * InPlaceTransformFilter passes on the sample it was given.
 */
#include <platform/dshow_base.h>

// TransformInputPin

TransformInputPin::TransformInputPin(BaseTransformFilter* filter) : BaseInputPin(filter, u"Input"), owner_(filter) {}

HRESULT TransformInputPin::CheckMediaType(const AM_MEDIA_TYPE& type) {
  return owner_->CheckInputType(type);
}

HRESULT TransformInputPin::OnReceive(IMediaSample* sample) {
  return owner_->Receive(sample);
}

HRESULT TransformInputPin::OnEndOfStream() {
  return owner_->EndOfStream();
}

HRESULT TransformInputPin::OnBeginFlush() {
  return owner_->BeginFlush();
}

// Unlike the other stream events, this goes straight to the output pin, with no filter method
// between.
HRESULT TransformInputPin::OnEndFlush() {
  return owner_->Output().DeliverEndFlush();
}

HRESULT TransformInputPin::OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  return owner_->NewSegment(start, stop, rate);
}

// TransformOutputPin

TransformOutputPin::TransformOutputPin(BaseTransformFilter* filter) : BaseOutputPin(filter, u"Output"), owner_(filter) {}

HRESULT TransformOutputPin::CheckMediaType(const AM_MEDIA_TYPE& type) {
  // The output type is judged against the input's connected type, so there is nothing to check
  // before that exists.
  if (!owner_->Input().IsConnected()) return VFW_E_NOT_CONNECTED;
  return owner_->CheckTransform(owner_->Input().ConnectedType().get(), type);
}

std::vector<MediaType> TransformOutputPin::ProposedTypes() {
  if (!owner_->Input().IsConnected()) return {};
  return owner_->OutputTypes(owner_->Input().ConnectedType().get());
}

HRESULT TransformOutputPin::CompleteConnect(IPin* receiver) {
  HRESULT hr = BaseOutputPin::CompleteConnect(receiver);
  // The filter hears of the connection only after the base class has completed it.
  return SUCCEEDED(hr) ? owner_->OnConnected() : hr;
}

bool TransformOutputPin::DecideBufferSize(const AM_MEDIA_TYPE& type, ALLOCATOR_PROPERTIES& properties) {
  return owner_->DecideBufferSize(type, properties);
}

// BaseTransformFilter

BaseTransformFilter::BaseTransformFilter(const CLSID& clsid) : BaseFilter(clsid), input_(this), output_(this) {
  AddPin(&input_);
  AddPin(&output_);
}

HRESULT BaseTransformFilter::EndOfStream() {
  return output_.DeliverEndOfStream();
}

HRESULT BaseTransformFilter::BeginFlush() {
  return output_.DeliverBeginFlush();
}

HRESULT BaseTransformFilter::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  return output_.DeliverNewSegment(start, stop, rate);
}

// TransformFilter

bool TransformFilter::DecideBufferSize(const AM_MEDIA_TYPE& output, ALLOCATOR_PROPERTIES& properties) {
  const VIDEOINFOHEADER* format = VideoInfoOf(output);
  // The larger of the two declared sizes wins, since either may be zero: lSampleSize 0 with
  // biSizeImage 460800 gives 460800-byte buffers. When neither is positive, no size can be decided
  // and the method returns false.
  LONG size = static_cast<LONG>(output.lSampleSize);
  if (format && static_cast<LONG>(format->bmiHeader.biSizeImage) > size)
    size = static_cast<LONG>(format->bmiHeader.biSizeImage);
  if (size <= 0) return false;
  // Three buffers, aligned to 16 bytes, with no prefix.
  properties = {3, size, 16, 0};
  return true;
}

HRESULT TransformFilter::Receive(IMediaSample* input) {
  IMediaSample* output = nullptr;
  HRESULT hr = Output().GetDeliveryBuffer(&output);
  if (FAILED(hr)) return hr;
  REFERENCE_TIME start = 0, stop = 0;
  // Times are copied only when the input has them, so an untimed sample is not stamped with zeros.
  if (SUCCEEDED(input->GetTime(&start, &stop))) output->SetTime(&start, &stop);
  LONGLONG mediaStart = 0, mediaStop = 0;
  if (SUCCEEDED(input->GetMediaTime(&mediaStart, &mediaStop))) output->SetMediaTime(&mediaStart, &mediaStop);
  // These calls return S_OK for yes and S_FALSE for no. Both count as success, so the comparison
  // has to be with S_OK.
  output->SetSyncPoint(input->IsSyncPoint() == S_OK);
  output->SetDiscontinuity(input->IsDiscontinuity() == S_OK);
  output->SetPreroll(input->IsPreroll() == S_OK);
  hr = Transform(input, output);
  // A source thread such as SourceStream's goes idle on any result but S_OK, so a dropped frame
  // must not travel upstream as S_FALSE.
  if (hr == S_OK)
    hr = Output().Deliver(output);
  else if (hr == S_FALSE)
    hr = S_OK;  // dropped; upstream goes on
  output->Release();
  return hr;
}

// InPlaceTransformFilter

std::vector<MediaType> InPlaceTransformFilter::OutputTypes(const AM_MEDIA_TYPE& input) {
  return {MediaType(input)};
}

HRESULT InPlaceTransformFilter::CheckTransform(const AM_MEDIA_TYPE& input, const AM_MEDIA_TYPE& output) {
  // The format blocks are compared byte for byte, but only once their lengths are known to match;
  // empty blocks skip memcmp.
  const bool same = input.majortype == output.majortype && input.subtype == output.subtype &&
                    input.formattype == output.formattype && input.cbFormat == output.cbFormat &&
                    (input.cbFormat == 0 || std::memcmp(input.pbFormat, output.pbFormat, input.cbFormat) == 0);
  return same ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT InPlaceTransformFilter::Receive(IMediaSample* sample) {
  HRESULT hr = TransformInPlace(sample);
  return hr == S_OK ? Output().Deliver(sample) : hr;
}
