// An enumerator over copies of media types; every type it hands out is a new
// CreateMediaType copy for the caller to delete.
#pragma once

#include <platform/dshow_base.h>

#include <vector>

class MediaTypeEnumerator : public ComObject<IEnumMediaTypes> {
 public:
  explicit MediaTypeEnumerator(std::vector<MediaType> types, size_t position = 0)
      : types_(std::move(types)), position_(position) {}

  HRESULT Next(ULONG count, AM_MEDIA_TYPE** out, ULONG* fetched) override {
    if (!out || (count > 1 && !fetched)) return E_POINTER;
    ULONG n = 0;
    for (; n < count && position_ < types_.size(); ++n, ++position_) {
      out[n] = CreateMediaType(&types_[position_].get());
      if (!out[n]) break;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    size_t left = types_.size() - position_;
    position_ += count < left ? count : left;
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    position_ = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumMediaTypes** clone) override {
    if (!clone) return E_POINTER;
    *clone = new (std::nothrow) MediaTypeEnumerator(types_, position_);
    return *clone ? S_OK : E_OUTOFMEMORY;
  }

 private:
  std::vector<MediaType> types_;
  size_t position_;
};
