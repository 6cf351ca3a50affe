#include "filter_graph.h"

#include "interface_enumerator.h"

#include <chrono>
#include <cstdio>

namespace {

PlatformClassRegistration g_registration(CLSID_FilterGraph, CreateComInstance<FilterGraph>);

using FilterEnumerator = InterfaceEnumerator<IEnumFilters, IBaseFilter>;

REFERENCE_TIME ClockNow() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() / 100;
}

// A filter's default name in the graph when the caller gives none.
constexpr char16_t kUnnamed[] = u"Filter";

}  // namespace

FilterGraph::~FilterGraph() {
  ChangeState(State_Stopped);
  for (Member& member : members_) {
    member.filter->JoinFilterGraph(nullptr, nullptr);
    member.filter->Release();
  }
}

bool FilterGraph::NameTaken(const std::u16string& name) const {
  for (const Member& member : members_)
    if (member.name == name) return true;
  return false;
}

HRESULT FilterGraph::AddFilter(IBaseFilter* filter, LPCWSTR name) {
  if (!filter) return E_POINTER;
  std::lock_guard guard(lock_);
  for (const Member& member : members_)
    if (member.filter == filter) return E_INVALIDARG;

  std::u16string base = name && *name ? std::u16string(name) : std::u16string(kUnnamed);
  if (base.size() >= MAX_FILTER_NAME - 6) base.resize(MAX_FILTER_NAME - 6);
  std::u16string unique = base;
  HRESULT result = S_OK;
  for (int n = 1; NameTaken(unique); ++n) {
    if (n > 9999) return VFW_E_DUPLICATE_NAME;
    char digits[8];
    std::snprintf(digits, sizeof digits, " %04d", n);
    unique = base;
    for (const char* d = digits; *d; ++d) unique.push_back(static_cast<char16_t>(*d));
    result = VFW_S_DUPLICATE_NAME;
  }

  HRESULT joined = filter->JoinFilterGraph(this, unique.c_str());
  if (FAILED(joined)) return joined;
  filter->AddRef();
  members_.push_back({filter, unique});
  return result;
}

HRESULT FilterGraph::RemoveFilter(IBaseFilter* filter) {
  std::lock_guard guard(lock_);
  for (auto it = members_.begin(); it != members_.end(); ++it) {
    if (it->filter != filter) continue;
    if (state_ != State_Stopped) filter->Stop();
    filter->JoinFilterGraph(nullptr, nullptr);
    members_.erase(it);
    filter->Release();
    return S_OK;
  }
  return E_INVALIDARG;
}

HRESULT FilterGraph::EnumFilters(IEnumFilters** enumerator) {
  if (!enumerator) return E_POINTER;
  std::lock_guard guard(lock_);
  std::vector<IBaseFilter*> filters;
  for (const Member& member : members_) filters.push_back(member.filter);
  *enumerator = new (std::nothrow) FilterEnumerator(filters);
  return *enumerator ? S_OK : E_OUTOFMEMORY;
}

HRESULT FilterGraph::FindFilterByName(LPCWSTR name, IBaseFilter** filter) {
  if (!name || !filter) return E_POINTER;
  *filter = nullptr;
  std::lock_guard guard(lock_);
  for (const Member& member : members_) {
    if (member.name == name) {
      *filter = member.filter;
      (*filter)->AddRef();
      return S_OK;
    }
  }
  return VFW_E_NOT_IN_GRAPH;
}

std::vector<IBaseFilter*> FilterGraph::StateChangeOrder() const {
  std::vector<IBaseFilter*> order;
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) order.push_back(it->filter);
  return order;
}

// Moves every filter to the target state, through Paused when starting from
// Stopped. A filter that refuses leaves the graph stopped, so that no filter
// streams into one that does not.
HRESULT FilterGraph::ChangeState(FILTER_STATE target) {
  std::lock_guard guard(lock_);
  std::vector<IBaseFilter*> order = StateChangeOrder();
  HRESULT result = S_OK;
  auto apply = [&](auto change) {
    for (IBaseFilter* filter : order) {
      HRESULT hr = change(filter);
      if (FAILED(hr)) return hr;
      if (hr != S_OK) result = hr;
    }
    return S_OK;
  };

  HRESULT failure = S_OK;
  if (target == State_Stopped) {
    failure = apply([](IBaseFilter* f) { return f->Stop(); });
    state_ = State_Stopped;
  } else {
    if (state_ == State_Stopped || target == State_Paused)
      failure = apply([](IBaseFilter* f) { return f->Pause(); });
    if (SUCCEEDED(failure) && target == State_Running) {
      const REFERENCE_TIME start = ClockNow();
      failure = apply([start](IBaseFilter* f) { return f->Run(start); });
    }
    if (FAILED(failure)) {
      for (IBaseFilter* filter : order) filter->Stop();
      state_ = State_Stopped;
    } else {
      state_ = target;
    }
  }
  return FAILED(failure) ? failure : result;
}

HRESULT FilterGraph::Run() {
  return ChangeState(State_Running);
}

HRESULT FilterGraph::Pause() {
  return ChangeState(State_Paused);
}

HRESULT FilterGraph::Stop() {
  return ChangeState(State_Stopped);
}

HRESULT FilterGraph::GetState(LONG, OAFilterState* state) {
  if (!state) return E_POINTER;
  std::lock_guard guard(lock_);
  *state = state_;
  return S_OK;
}
