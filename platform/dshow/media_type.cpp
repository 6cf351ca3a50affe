/*
 * Copies and frees AM_MEDIA_TYPE values, each of which owns a format block from CoTaskMemAlloc and
 * a reference on pUnk. CopyMediaType and FreeMediaType do the work; CreateMediaType and
 * DeleteMediaType add a heap-allocated struct around them, and MediaType ties them to a C++
 * object's lifetime. MediaType's constructors and assignment report no error: if a copy fails, the
 * object is left as an empty type.
 */
#include <platform/dshow.h>

HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source) {
  // The target is overwritten without being freed, so whatever it owned must have been released
  // beforehand.
  if (!target || !source) return E_POINTER;
  *target = *source;
  // The struct assignment copied the source's pointer; clearing it keeps a failed copy from
  // sharing the source's block.
  target->pbFormat = nullptr;
  target->cbFormat = 0;
  if (source->cbFormat && source->pbFormat) {
    target->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source->cbFormat));
    if (!target->pbFormat) {
      // No reference has been taken yet, so the pointer must not stay for a later FreeMediaType to
      // release.
      target->pUnk = nullptr;
      return E_OUTOFMEMORY;
    }
    std::memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
    target->cbFormat = source->cbFormat;
  }
  if (target->pUnk) target->pUnk->AddRef();
  return S_OK;
}

void FreeMediaType(AM_MEDIA_TYPE& type) {
  CoTaskMemFree(type.pbFormat);
  type.pbFormat = nullptr;
  type.cbFormat = 0;
  SafeRelease(type.pUnk);
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source) {
  if (!source) return nullptr;
  auto* type = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!type) return nullptr;
  if (FAILED(CopyMediaType(type, source))) {
    // A failed copy leaves nothing owned inside, so only the struct itself is freed.
    CoTaskMemFree(type);
    return nullptr;
  }
  return type;
}

void DeleteMediaType(AM_MEDIA_TYPE* type) {
  if (!type) return;
  FreeMediaType(*type);
  CoTaskMemFree(type);
}

// The C++ holder of the base classes.

#include <platform/dshow_base.h>

MediaType::MediaType() : type_{} {}

MediaType::MediaType(const AM_MEDIA_TYPE& type) : type_{} {
  if (FAILED(CopyMediaType(&type_, &type))) type_ = AM_MEDIA_TYPE{};
}

MediaType::MediaType(const GUID& majortype, const GUID& subtype, const VIDEOINFOHEADER& format) : type_{} {
  AM_MEDIA_TYPE source = {};
  source.majortype = majortype;
  source.subtype = subtype;
  source.bFixedSizeSamples = TRUE;
  source.lSampleSize = format.bmiHeader.biSizeImage;
  source.formattype = FORMAT_VideoInfo;
  source.cbFormat = sizeof(VIDEOINFOHEADER);
  // Only borrowed: CopyMediaType reads the header and makes its own block, so `format` need not
  // outlive the constructor.
  source.pbFormat = reinterpret_cast<BYTE*>(const_cast<VIDEOINFOHEADER*>(&format));
  if (FAILED(CopyMediaType(&type_, &source))) type_ = AM_MEDIA_TYPE{};
}

MediaType::MediaType(const MediaType& other) : MediaType(other.type_) {}

MediaType& MediaType::operator=(const MediaType& other) {
  // Without this test, self-assignment would free the format block before copying it.
  if (this != &other) {
    Clear();
    if (FAILED(CopyMediaType(&type_, &other.type_))) type_ = AM_MEDIA_TYPE{};
  }
  return *this;
}

MediaType::~MediaType() {
  FreeMediaType(type_);
}

void MediaType::Clear() {
  FreeMediaType(type_);
  type_ = AM_MEDIA_TYPE{};
}

const VIDEOINFOHEADER* VideoInfoOf(const AM_MEDIA_TYPE& type) {
  // The size check keeps readers of the header within the block. The returned pointer goes into
  // `type` and lasts only as long as its format block.
  if (!(type.formattype == FORMAT_VideoInfo) || !type.pbFormat || type.cbFormat < sizeof(VIDEOINFOHEADER))
    return nullptr;
  return reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
}

const VIDEOINFOHEADER* MediaType::VideoInfo() const {
  return VideoInfoOf(type_);
}

bool MediaType::Matches(const AM_MEDIA_TYPE& partial) const {
  // GUID_NULL is a wildcard in `partial` alone; a GUID_NULL in this type matches only a wildcard
  // or another GUID_NULL. Format blocks are not compared.
  auto same = [](const GUID& wanted, const GUID& have) { return wanted == GUID_NULL || wanted == have; };
  return same(partial.majortype, type_.majortype) && same(partial.subtype, type_.subtype) &&
         same(partial.formattype, type_.formattype);
}
