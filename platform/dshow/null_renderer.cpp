#include <platform/dshow_base.h>

namespace {

// Takes any type and drops each sample once its time has come.
class NullRenderer : public RendererFilter {
 public:
  NullRenderer() : RendererFilter(CLSID_NullRenderer) {}
  HRESULT CheckMediaType(const AM_MEDIA_TYPE&) override { return S_OK; }
  HRESULT RenderSample(IMediaSample*) override { return S_OK; }
};

PlatformClassRegistration g_registration(CLSID_NullRenderer, CreateComInstance<NullRenderer>);

// Render may end any chain in it, as the last resort: there is no display.
constexpr REGPINTYPES kAnyType[] = {{nullptr, nullptr}};
FilterRegistrationEntry g_filter({CLSID_NullRenderer, u"Null Renderer", MERIT_UNLIKELY, FilterRole::Renderer, kAnyType, 1,
                                  nullptr});

}  // namespace
