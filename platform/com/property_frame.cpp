// The property frame: the host's presenter shows the pages in place of a
// dialog.
#include <platform/host.h>
#include <platform/property_pages.h>

#include "win32/host_handler.h"

namespace {

HostHandler<PropertyFramePresenter> g_presenter;

}  // namespace

void HostSetPropertyFramePresenter(PropertyFramePresenter presenter, void* context) {
  g_presenter.Install(presenter, context);
}

HRESULT OleCreatePropertyFrame(HWND owner, UINT, UINT, const OLECHAR* caption, ULONG objectCount, IUnknown** objects,
                               ULONG pageCount, const CLSID* pages, LCID, DWORD, void*) {
  const auto [presenter, context] = g_presenter.Get();
  if (!presenter) return S_OK;
  if ((objectCount && !objects) || (pageCount && !pages)) return E_POINTER;
  return presenter(owner, caption, objectCount, objects, pageCount, pages, context);
}

HRESULT FillPages(CAUUID* pages, const CLSID* ids, ULONG count) {
  if (!pages) return E_POINTER;
  pages->cElems = 0;
  pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID) * count));
  if (!pages->pElems) return E_OUTOFMEMORY;
  std::memcpy(pages->pElems, ids, sizeof(GUID) * count);
  pages->cElems = count;
  return S_OK;
}
