// The byte-stream file source ("File Source"): AVI, ASF and MPEG-1 files as
// one MEDIATYPE_Stream output that a splitter reads through IAsyncReader.
#include "container_probe.h"
#include "task_memory_text.h"

#include <platform/dshow_base.h>
#include <platform/file_source.h>
#include <platform/text_conversion.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// How much of the file the subtype is told from.
constexpr size_t kHeadBytes = 4096;

// Borrows the descriptor that FileSource opens and closes. Reads pass their own offset to pread,
// so the pin keeps no file position for callers to disturb.
class FileSourcePin : public BaseOutputPin, public IAsyncReader {
 public:
  explicit FileSourcePin(BaseFilter* filter) : BaseOutputPin(filter, u"Output") {}

  // Both bases bring in IUnknown's methods; sending them to BasePin keeps one reference count
  // whichever interface a caller holds.
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return BasePin::QueryInterface(riid, ppv); }
  ULONG AddRef() override { return BasePin::AddRef(); }
  ULONG Release() override { return BasePin::Release(); }

  // Set once, by Load, before the pin can connect.
  void SetFile(int file, const GUID& subtype) {
    file_ = file;
    subtype_ = subtype;
  }

  HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) override {
    // Until SetFile runs, file_ is -1 and no type is accepted; afterwards only the subtype Load
    // found in the file.
    return file_ >= 0 && type.majortype == MEDIATYPE_Stream && type.subtype == subtype_ ? S_OK
                                                                                       : VFW_E_TYPE_NOT_ACCEPTED;
  }
  std::vector<MediaType> ProposedTypes() override {
    if (file_ < 0) return {};
    MediaType type;
    type.get().majortype = MEDIATYPE_Stream;
    type.get().subtype = subtype_;
    type.get().formattype = FORMAT_None;
    return {type};
  }

  // pread may return less than asked, so the loop runs until the buffer is full, the file ends or
  // an error comes. Asking for 1000 bytes when 200 remain gives *read = 200 and S_FALSE.
  HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer, LONG* read) override {
    if (read) *read = 0;
    if (!buffer && length > 0) return E_POINTER;
    if (position < 0 || length < 0) return E_INVALIDARG;
    if (file_ < 0) return E_UNEXPECTED;
    LONG done = 0;
    while (done < length) {
      const ssize_t got = pread(file_, buffer + done, static_cast<size_t>(length - done), position + done);
      if (got < 0 && errno == EINTR) continue;
      // An error counts as a failure only before the first byte; later it ends the read like the
      // end of the file, and the bytes already read are reported.
      if (got < 0 && done == 0) return E_FAIL;
      if (got <= 0) break;
      done += static_cast<LONG>(got);
    }
    if (read) *read = done;
    return done == length ? S_OK : S_FALSE;
  }

  HRESULT Length(LONGLONG* total, LONGLONG* available) override {
    if (!total) return E_POINTER;
    struct stat status = {};
    // The size is asked for at each call, so a file whose length changes reports its present one.
    if (file_ < 0 || fstat(file_, &status) != 0) return E_UNEXPECTED;
    *total = status.st_size;
    if (available) *available = status.st_size;
    return S_OK;
  }

 protected:
  // The splitter pulls bytes; no samples go out.
  bool DecideBufferSize(const AM_MEDIA_TYPE&, ALLOCATOR_PROPERTIES&) override { return false; }
  void* QueryPinInterface(REFIID riid) override {
    // The result is a void*, so the cast must pick the IAsyncReader part of the object first; its
    // address differs from that of the BaseOutputPin part.
    return riid == IID_IAsyncReader ? static_cast<IAsyncReader*>(this) : BaseOutputPin::QueryPinInterface(riid);
  }

 private:
  int file_ = -1;
  GUID subtype_ = GUID_NULL;
};

class FileSource : public WithInterfaces<BaseFilter, IFileSourceFilter> {
 public:
  FileSource() : WithInterfaces(CLSID_AsyncReader), pin_(this) { AddPin(&pin_); }
  ~FileSource() override {
    // Stopped before the descriptor its pin reads from is closed.
    Stop();
    if (file_ >= 0) close(file_);
  }

  // Succeeds once per filter. The members are set only after the subtype is known, so a failed
  // Load leaves the filter empty and another file can be tried.
  HRESULT Load(LPCWSTR fileName, const AM_MEDIA_TYPE*) override {
    if (!fileName) return E_POINTER;
    std::lock_guard guard(Lock());
    if (file_ >= 0) return E_UNEXPECTED;
    const std::string path = WidePathToUtf8(fileName);
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return errno == ENOENT || errno == ENOTDIR ? HRESULT_FILE_NOT_FOUND : E_ACCESSDENIED;
    BYTE head[kHeadBytes];
    const ssize_t length = pread(file, head, sizeof head, 0);
    // An empty file has no subtype and ends as VFW_E_UNSUPPORTED_STREAM; a failed read (length -1,
    // as for a directory) ends as E_ACCESSDENIED.
    const GUID subtype = length > 0 ? ByteStreamSubtype(path, head, static_cast<size_t>(length)) : GUID_NULL;
    if (subtype == GUID_NULL) {
      close(file);
      return length < 0 ? E_ACCESSDENIED : VFW_E_UNSUPPORTED_STREAM;
    }
    file_ = file;
    path_ = fileName;
    pin_.SetFile(file_, subtype);
    return S_OK;
  }

  HRESULT GetCurFile(LPWSTR* fileName, AM_MEDIA_TYPE* type) override {
    if (!fileName) return E_POINTER;
    std::lock_guard guard(Lock());
    *fileName = nullptr;
    if (file_ < 0) return E_FAIL;
    HRESULT hr = CopyToTaskMemory(path_, fileName);
    if (FAILED(hr)) return hr;
    if (type) {
      std::vector<MediaType> types = pin_.ProposedTypes();
      *type = AM_MEDIA_TYPE{};
      if (!types.empty()) CopyMediaType(type, &types.front().get());
    }
    return S_OK;
  }

 private:
  FileSourcePin pin_;
  int file_ = -1;
  std::u16string path_;
};

PlatformClassRegistration g_registration(CLSID_AsyncReader, CreateComInstance<FileSource>);

// Asks the same ByteStreamSubtype as Load, so both judge a file by the same rule.
bool TakesFile(LPCWSTR path, const BYTE* head, size_t length) {
  return ByteStreamSubtype(WidePathToUtf8(path), head, length) != GUID_NULL;
}

FilterRegistrationEntry g_filter({CLSID_AsyncReader, u"File Source", MERIT_PREFERRED, FilterRole::Source, nullptr, 0,
                                  &TakesFile});

}  // namespace
