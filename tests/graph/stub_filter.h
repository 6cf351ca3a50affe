// A filter with the pins a test asks for: outputs that propose given types,
// inputs that take anything, and pins whose queries fail on demand.
#pragma once

#include <platform/dshow_base.h>

#include <memory>
#include <vector>

class StubOutputPin : public BaseOutputPin {
 public:
  StubOutputPin(BaseFilter* filter, std::vector<MediaType> types) : BaseOutputPin(filter, u"Out"), types_(types) {}
  HRESULT CheckMediaType(const AM_MEDIA_TYPE&) override { return S_OK; }
  std::vector<MediaType> ProposedTypes() override { return types_; }
  HRESULT QueryDirection(PIN_DIRECTION* direction) override {
    return FAILED(directionFailure) ? directionFailure : BaseOutputPin::QueryDirection(direction);
  }
  HRESULT EnumMediaTypes(IEnumMediaTypes** types) override {
    return FAILED(typesFailure) ? typesFailure : BaseOutputPin::EnumMediaTypes(types);
  }
  HRESULT directionFailure = S_OK;
  HRESULT typesFailure = S_OK;

 private:
  std::vector<MediaType> types_;
};

class StubInputPin : public BaseInputPin {
 public:
  explicit StubInputPin(BaseFilter* filter) : BaseInputPin(filter, u"In") {}
  HRESULT CheckMediaType(const AM_MEDIA_TYPE&) override { return S_OK; }

 protected:
  HRESULT OnReceive(IMediaSample*) override { return S_OK; }
};

class StubFilter : public BaseFilter {
 public:
  StubFilter();
  StubOutputPin* AddOutput(std::vector<MediaType> types);
  StubInputPin* AddInput();
  HRESULT EnumPins(IEnumPins** pins) override {
    return FAILED(pinsFailure) ? pinsFailure : BaseFilter::EnumPins(pins);
  }
  // The filter's reference count, without changing it.
  ULONG References();
  HRESULT pinsFailure = S_OK;

 private:
  std::vector<std::unique_ptr<BasePin>> pins_;
};

// A type with just a major type and subtype.
MediaType TypeOf(const GUID& major, const GUID& sub);
