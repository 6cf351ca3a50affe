/*
 * Holds a counted reference to one filter graph, set once and handed out again on request, and
 * registers the class under its CLSID.
 */
#include <platform/dshow.h>

namespace {

// Builds capture graphs on top of a filter graph it is bound to.
class CaptureGraphBuilder : public ComObject<ICaptureGraphBuilder> {
 public:
  ~CaptureGraphBuilder() override { SafeRelease(graph_); }

  HRESULT SetFiltergraph(IGraphBuilder* graph) override {
    if (!graph) return E_POINTER;
    // A second graph is refused, even the same one again; the first stays bound until destruction.
    if (graph_) return E_UNEXPECTED;
    graph_ = graph;
    graph_->AddRef();
    return S_OK;
  }
  HRESULT GetFiltergraph(IGraphBuilder** graph) override {
    if (!graph) return E_POINTER;
    *graph = graph_;
    // The caller's pointer is already null here, because graph_ was copied before the test.
    if (!graph_) return E_UNEXPECTED;
    graph_->AddRef();
    return S_OK;
  }

 private:
  IGraphBuilder* graph_ = nullptr;
};

PlatformClassRegistration g_registration(CLSID_CaptureGraphBuilder, CreateComInstance<CaptureGraphBuilder>);

}  // namespace
