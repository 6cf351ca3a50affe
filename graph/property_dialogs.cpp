// The property pages of a stream's source filter and of its video output
// pin, shown through the property frame.
#include "graph/video_graph.h"
#include "graph/source_output.h"

#include <platform/property_pages.h>
#include <tobrix/dbg.h>

namespace {

// Shows the pages of `object` with the filter's name as caption and returns
// when the frame is closed. Neither the caption nor the page list is
// checked: what the frame shows without them is the frame's matter.
void ShowPropertyFrame(IBaseFilter* filter, IUnknown* object, ISpecifyPropertyPages* specify) {
  FILTER_INFO info = {};
  if (FAILED(filter->QueryFilterInfo(&info))) info = FILTER_INFO{};
  const ComPtr<IFilterGraph> infoGraph(info.pGraph);
  CAUUID pages = {};
  if (FAILED(specify->GetPages(&pages))) pages = CAUUID{};
  OleCreatePropertyFrame(nullptr, 0, 0, info.achName, 1, &object, pages.cElems, pages.pElems, 0, 0, nullptr);
  CoTaskMemFree(pages.pElems);
}

ComPtr<ISpecifyPropertyPages> PropertyPagesOf(IUnknown* object) {
  ComPtr<ISpecifyPropertyPages> specify;
  HRESULT hr = object->QueryInterface(IID_ISpecifyPropertyPages, specify.put_void());
  if (FAILED(hr)) {
    dbg("Failed to query for specify property pages interface (%#x)\n", hr);
    return nullptr;
  }
  return specify;
}

}  // namespace

int VideoGraph::ShowSourceDialog(int iSource) {
  if (iSource < 0 || iSource > 31) {
    dbg("ShowSourceDialog error: Source (%d) not ok\n", iSource);
    return 0;
  }
  IBaseFilter* source = chains[iSource].pSrcFilter.get();
  if (!source) {
    dbg("ShowSourceDialog error: stream pSrcFilter is NULL\n");
    return 0;
  }
  ComPtr<ISpecifyPropertyPages> specify = PropertyPagesOf(source);
  if (!specify) return 0;
  ShowPropertyFrame(source, source, specify.get());
  return 1;
}

int VideoGraph::ShowStreamDialog(int iSource) {
  if (iSource < 0 || iSource > 31) {
    dbg("ShowStreamDialog error: invalid source (%d)\n", iSource);
    return 0;
  }
  IBaseFilter* source = chains[iSource].pSrcFilter.get();
  if (!source) {
    dbg("ShowStreamDialog error: stream pSrcFilter is NULL\n");
    return 0;
  }
  ComPtr<IPin> pin = SourceVideoOutput(source);
  if (!pin) return 0;
  ComPtr<ISpecifyPropertyPages> specify = PropertyPagesOf(pin.get());
  if (!specify) return 0;
  ShowPropertyFrame(source, pin.get(), specify.get());
  return 1;
}
