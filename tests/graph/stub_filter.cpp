/*
 * Builds filters pin by pin for the tests: the filter's own list owns each pin, the base class is
 * told of it, and the caller gets a plain pointer.
 */
#include "stub_filter.h"

namespace {
inline constexpr CLSID CLSID_StubFilter = {0x7E57F117, 0x0301, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x06}};
}

StubFilter::StubFilter() : BaseFilter(CLSID_StubFilter) {}

StubOutputPin* StubFilter::AddOutput(std::vector<MediaType> types) {
  pins_.push_back(std::make_unique<StubOutputPin>(this, std::move(types)));
  AddPin(pins_.back().get());
  return static_cast<StubOutputPin*>(pins_.back().get());
}

StubInputPin* StubFilter::AddInput() {
  pins_.push_back(std::make_unique<StubInputPin>(this));
  AddPin(pins_.back().get());
  return static_cast<StubInputPin*>(pins_.back().get());
}

// AddRef makes the object count itself once more; the Release undoes that and returns the count as
// it was.
ULONG StubFilter::References() {
  AddRef();
  return Release();
}

MediaType TypeOf(const GUID& major, const GUID& sub) {
  AM_MEDIA_TYPE type = {};
  type.majortype = major;
  type.subtype = sub;
  return MediaType(type);
}
