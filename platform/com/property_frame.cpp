// The property frame: the host's presenter shows the pages in place of a
// dialog.
#include <platform/host.h>
#include <platform/property_pages.h>

#include <mutex>

namespace {

std::mutex g_lock;
PropertyFramePresenter g_presenter = nullptr;
void* g_context = nullptr;

}  // namespace

void HostSetPropertyFramePresenter(PropertyFramePresenter presenter, void* context) {
  std::lock_guard guard(g_lock);
  g_presenter = presenter;
  g_context = context;
}

HRESULT OleCreatePropertyFrame(HWND owner, UINT, UINT, const OLECHAR* caption, ULONG objectCount, IUnknown** objects,
                               ULONG pageCount, const CLSID* pages, LCID, DWORD, void*) {
  PropertyFramePresenter presenter;
  void* context;
  {
    std::lock_guard guard(g_lock);
    presenter = g_presenter;
    context = g_context;
  }
  if (!presenter) return S_OK;
  if ((objectCount && !objects) || (pageCount && !pages)) return E_POINTER;
  // The presenter may block for as long as the user looks at the pages: it
  // is called without the lock.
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
