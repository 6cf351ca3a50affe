// A pinless filter that records the state changes the graph sends it and can
// be told to refuse one.
#pragma once

#include <platform/dshow.h>

#include <string>
#include <vector>

inline constexpr CLSID CLSID_RecordingFilter = {0x7E57F117, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};

class RecordingFilter : public ComObject<IBaseFilter> {
 public:
  // Every filter appends "name:Stop", "name:Pause" or "name:Run" here.
  explicit RecordingFilter(std::vector<std::string>* journal = nullptr, std::string label = "") 
      : journal_(journal), label_(std::move(label)) {}

  HRESULT GetClassID(CLSID* clsid) override;
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME start) override;
  HRESULT GetState(DWORD, FILTER_STATE* state) override;
  HRESULT SetSyncSource(IReferenceClock*) override { return S_OK; }
  HRESULT GetSyncSource(IReferenceClock** clock) override;
  HRESULT EnumPins(IEnumPins**) override { return E_NOTIMPL; }  // it has none
  HRESULT FindPin(LPCWSTR, IPin** pin) override;
  HRESULT QueryFilterInfo(FILTER_INFO* info) override;
  HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;

  FILTER_STATE state = State_Stopped;
  IFilterGraph* graph = nullptr;
  std::u16string name;
  HRESULT refuseRun = S_OK;
  HRESULT refuseStop = S_OK;
  HRESULT refuseInfo = S_OK;

 private:
  void Note(const char* change);
  std::vector<std::string>* journal_;
  std::string label_;
};
