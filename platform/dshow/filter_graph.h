// The filter graph object: the filters it holds under their names, and the
// state that media control moves all of them through together.
#pragma once

#include <platform/dshow.h>

#include <mutex>
#include <string>
#include <vector>

class FilterGraph : public ComObject<IGraphBuilder, IMediaControl> {
 public:
  FilterGraph() = default;
  ~FilterGraph() override;

  // IFilterGraph
  HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) override;
  HRESULT RemoveFilter(IBaseFilter* filter) override;
  HRESULT EnumFilters(IEnumFilters** enumerator) override;
  HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) override;

  // IMediaControl
  HRESULT Run() override;
  HRESULT Pause() override;
  HRESULT Stop() override;
  HRESULT GetState(LONG milliseconds, OAFilterState* state) override;

 private:
  struct Member {
    IBaseFilter* filter;
    std::u16string name;
  };

  bool NameTaken(const std::u16string& name) const;
  // Filters in the order state changes reach them: the newest first.
  std::vector<IBaseFilter*> StateChangeOrder() const;
  HRESULT ChangeState(FILTER_STATE target);

  mutable std::recursive_mutex lock_;
  std::vector<Member> members_;
  FILTER_STATE state_ = State_Stopped;
};
