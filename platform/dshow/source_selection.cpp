/*
 * Reads the start of a file once, offers those bytes to the probe of each registered source, and
 * tries the filters whose probes accept, in registry order, until one loads. Network URLs skip the
 * probing and go straight to the network source. For a file, the caller owns the returned filter
 * on success and gets null on failure.
 */
#include "source_selection.h"

#include "filter_registry.h"

#include "../filters/network_source.h"

#include <platform/com_ptr.h>
#include <platform/file_source.h>
#include <platform/network_url.h>
#include <platform/text_conversion.h>

#include <cerrno>
#include <cstdio>
#include <memory>

namespace {

// How much of a file source probes look at.
constexpr size_t kProbeBytes = 4096;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

HRESULT CreateSourceForFile(LPCWSTR fileName, IBaseFilter** source) {
  *source = nullptr;
  // A network stream has no first bytes to probe before it is connected.
  if (IsNetworkUrl(WidePathToUtf8(fileName))) return CreateNetworkSource(fileName, source);
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(WidePathToUtf8(fileName).c_str(), "rb"));
  if (!file) return errno == ENOENT || errno == ENOTDIR ? HRESULT_FILE_NOT_FOUND : E_ACCESSDENIED;
  BYTE head[kProbeBytes];
  const size_t length = std::fread(head, 1, sizeof head, file.get());
  if (std::ferror(file.get())) return E_ACCESSDENIED;  // a directory, an I/O error
  // The file is closed here, before a candidate filter is asked to load it.
  file.reset();

  HRESULT result = VFW_E_UNSUPPORTED_STREAM;
  for (const FilterRegistration& registration : RegisteredFilters(FilterRole::Source)) {
    if (!registration.probe || !registration.probe(fileName, head, length)) continue;
    ComPtr<IBaseFilter> candidate;
    HRESULT hr = CoCreateInstance(registration.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  candidate.put_void());
    ComPtr<IFileSourceFilter> loader = candidate.As<IFileSourceFilter>();
    if (SUCCEEDED(hr)) hr = loader ? loader->Load(fileName, nullptr) : E_NOINTERFACE;
    if (SUCCEEDED(hr)) {
      *source = candidate.detach();
      return S_OK;
    }
    // A later candidate may still load the file. If none does, the last failure is reported: a
    // filter without IFileSourceFilter turns VFW_E_UNSUPPORTED_STREAM into E_NOINTERFACE.
    result = hr;
  }
  return result;
}
