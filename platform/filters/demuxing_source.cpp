// The source for containers that FFmpeg demuxes directly from the path (MP4,
// MOV, Matroska, WebM, MPEG-TS, MPEG-2 programme streams, ...): one output
// pin per video and audio stream.
#include "container_probe.h"
#include "task_memory_text.h"
#include "demux_filter.h"

#include <platform/text_conversion.h>

namespace {

class DemuxingSource : public WithInterfaces<DemuxFilter, IFileSourceFilter> {
 public:
  DemuxingSource() : WithInterfaces(CLSID_DemuxingSource) {}

  HRESULT Load(LPCWSTR fileName, const AM_MEDIA_TYPE*) override {
    if (!fileName) return E_POINTER;
    std::lock_guard guard(Lock());
    if (HasInput()) return E_UNEXPECTED;
    std::unique_ptr<MediaDemuxer> demuxer;
    HRESULT hr = MediaDemuxer::OpenFile(WidePathToUtf8(fileName), &demuxer);
    if (FAILED(hr)) return hr;
    path_ = fileName;
    SetInput(std::move(demuxer));
    return S_OK;
  }

  HRESULT GetCurFile(LPWSTR* fileName, AM_MEDIA_TYPE* type) override {
    if (!fileName) return E_POINTER;
    std::lock_guard guard(Lock());
    *fileName = nullptr;
    if (!HasInput()) return E_FAIL;
    HRESULT hr = CopyToTaskMemory(path_, fileName);
    if (FAILED(hr)) return hr;
    if (type) *type = AM_MEDIA_TYPE{};  // many streams, no one type
    return S_OK;
  }

 private:
  std::u16string path_;
};

PlatformClassRegistration g_registration(CLSID_DemuxingSource, CreateComInstance<DemuxingSource>);

bool TakesFile(LPCWSTR path, const BYTE*, size_t) {
  return ProbeContainer(WidePathToUtf8(path)) != nullptr;
}

// Below the byte-stream source, which takes its containers first (and
// leaves them to this source when it cannot).
FilterRegistrationEntry g_filter({CLSID_DemuxingSource, u"Media Source", MERIT_NORMAL, FilterRole::Source, nullptr, 0,
                                  &TakesFile});

}  // namespace
