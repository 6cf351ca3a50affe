// The splitter behind the byte-stream source: libavformat reads the
// container through the source pin's IAsyncReader, and each video and audio
// stream gets an output pin once the input is connected.
#include "demux_filter.h"

namespace {

constexpr const GUID* kContainers[] = {&MEDIASUBTYPE_Avi, &MEDIASUBTYPE_Asf, &MEDIASUBTYPE_MPEG1System,
                                        &MEDIASUBTYPE_MPEG1Video, &MEDIASUBTYPE_MPEG1VideoCD};

class MediaSplitter;

class SplitterInputPin : public BaseInputPin {
 public:
  SplitterInputPin(MediaSplitter* filter);
  HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) override {
    if (!(type.majortype == MEDIATYPE_Stream)) return VFW_E_TYPE_NOT_ACCEPTED;
    for (const GUID* subtype : kContainers)
      if (type.subtype == *subtype) return S_OK;
    return VFW_E_TYPE_NOT_ACCEPTED;
  }

 protected:
  HRESULT CompleteConnect(IPin* connector) override;
  HRESULT OnReceive(IMediaSample*) override { return E_UNEXPECTED; }  // bytes are pulled, never pushed

 private:
  MediaSplitter* owner_;
};

class MediaSplitter : public DemuxFilter {
 public:
  MediaSplitter() : DemuxFilter(CLSID_MediaSplitter), input_(this) {
    AddPin(&input_);
  }
  // Stopped while the input pin is still there.
  ~MediaSplitter() override { Stop(); }

  // The demuxer is made once and reads through the first reader for the
  // filter's life (it holds its own reference to it).
  HRESULT Open(IPin* connector) {
    if (HasInput()) return VFW_E_ALREADY_CONNECTED;
    ComPtr<IAsyncReader> reader = ComPtr<IPin>::Retain(connector).As<IAsyncReader>();
    if (!reader) return E_NOINTERFACE;
    std::unique_ptr<MediaDemuxer> demuxer;
    HRESULT hr = MediaDemuxer::OpenReader(reader.get(), &demuxer);
    if (FAILED(hr)) return hr;
    SetInput(std::move(demuxer));
    return S_OK;
  }

 private:
  SplitterInputPin input_;
};

SplitterInputPin::SplitterInputPin(MediaSplitter* filter) : BaseInputPin(filter, u"Input"), owner_(filter) {}

HRESULT SplitterInputPin::CompleteConnect(IPin* connector) {
  return owner_->Open(connector);
}

PlatformClassRegistration g_registration(CLSID_MediaSplitter, CreateComInstance<MediaSplitter>);

constexpr REGPINTYPES kTakes[] = {
    {&MEDIATYPE_Stream, &MEDIASUBTYPE_Avi},         {&MEDIATYPE_Stream, &MEDIASUBTYPE_Asf},
    {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG1System}, {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG1Video},
    {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG1VideoCD},
};
FilterRegistrationEntry g_filter({CLSID_MediaSplitter, u"Media Splitter", MERIT_NORMAL, FilterRole::Transform, kTakes,
                                  sizeof kTakes / sizeof kTakes[0], nullptr});

}  // namespace
