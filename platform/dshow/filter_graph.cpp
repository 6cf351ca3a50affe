/*
 * Builds and runs a graph of filters. Added filters get a unique name, the graph's clock and a
 * counted reference; Connect and Render then join pins, inserting registered transforms where a
 * direct connection fails. Run, Pause and Stop all pass through ChangeState to Transition, which
 * moves the filters in an order that starts at the downstream end and keeps start_ and streamTime_
 * in step. Connecting, removing and state changes hold stateChangeLock_ to the end, while lock_ is
 * taken only for short looks at members and state, since std::mutex cannot be locked twice by one
 * thread.
 */
#include "filter_graph.h"

#include "filter_registry.h"
#include "snapshot_enumerator.h"
#include "source_selection.h"

#include <platform/dshow_base.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

PlatformClassRegistration g_registration(CLSID_FilterGraph, CreateComInstance<FilterGraph>);


// A filter's default name in the graph when the caller gives none.
constexpr char16_t kUnnamed[] = u"Filter";
// How many filters intelligent connect may put between two pins.
constexpr int kMaxInsertedFilters = 4;

using Pins = std::vector<ComPtr<IPin>>;

// Collects the pins before the caller touches them, so connecting or disconnecting does not
// disturb a running enumeration. A filter that cannot enumerate looks like one without pins.
Pins PinsOf(IBaseFilter* filter) {
  Pins pins;
  ComPtr<IEnumPins> enumerator;
  if (FAILED(filter->EnumPins(enumerator.put())) || !enumerator) return pins;
  IPin* pin = nullptr;
  while (enumerator->Next(1, &pin, nullptr) == S_OK && pin) pins.emplace_back(pin);
  return pins;
}

// The pin at the other end of a connection; empty when not connected.
ComPtr<IPin> PeerOf(IPin* pin) {
  ComPtr<IPin> peer;
  pin->ConnectedTo(peer.put());
  return peer;
}

PIN_DIRECTION DirectionOf(IPin* pin) {
  // A pin that fails to answer counts as an input.
  PIN_DIRECTION direction = PINDIR_INPUT;
  pin->QueryDirection(&direction);
  return direction;
}

// The filter that owns a pin, without a reference (the graph holds it).
IBaseFilter* OwnerOf(IPin* pin) {
  PIN_INFO info = {};
  if (FAILED(pin->QueryPinInfo(&info)) || !info.pFilter) return nullptr;
  // QueryPinInfo hands out a reference on the filter. It is given back at once because callers
  // only compare the pointer with the members.
  info.pFilter->Release();
  return info.pFilter;
}

// The types an output pin proposes.
std::vector<MediaType> TypesOf(IPin* pin) {
  std::vector<MediaType> types;
  IEnumMediaTypes* enumerator = nullptr;
  if (FAILED(pin->EnumMediaTypes(&enumerator)) || !enumerator) return types;
  AM_MEDIA_TYPE* type = nullptr;
  while (enumerator->Next(1, &type, nullptr) == S_OK && type) {
    types.emplace_back(*type);
    // Next allocates each type for the caller, so it is freed once the list has its own entry.
    DeleteMediaType(type);
  }
  enumerator->Release();
  return types;
}

// The filters that end a chain: a connected input and no output. Each
// reports EC_COMPLETE when its stream has ended.
int CountRenderers(const std::vector<ComPtr<IBaseFilter>>& filters) {
  int renderers = 0;
  for (const ComPtr<IBaseFilter>& filter : filters) {
    // An output rules a filter out even when it is unconnected, and so does having no connected
    // input. With source, decoder and renderer in a chain and a spare renderer beside it, the
    // count is 1.
    bool output = false, connectedInput = false;
    for (const ComPtr<IPin>& pin : PinsOf(filter.get())) {
      if (DirectionOf(pin.get()) == PINDIR_OUTPUT)
        output = true;
      else if (PeerOf(pin.get()))
        connectedInput = true;
    }
    if (connectedInput && !output) ++renderers;
  }
  return renderers;
}

// Breaks every connection of a filter, on both sides.
void DisconnectPins(IBaseFilter* filter) {
  for (const ComPtr<IPin>& pin : PinsOf(filter)) {
    // The peer must be looked up and disconnected first: once this pin has let go, ConnectedTo no
    // longer leads to the other side.
    if (ComPtr<IPin> peer = PeerOf(pin.get())) peer->Disconnect();
    pin->Disconnect();
  }
}

}  // namespace

FilterGraph::FilterGraph() : clock_(CreateSystemClock()) {}

FilterGraph::~FilterGraph() {
  // Streaming must end before any connection is broken.
  ChangeState(State_Stopped);
  // Every connection is broken before the first filter is released, so no pin is left joined to a
  // filter that may already be gone.
  for (Member& member : members_) {
    DisconnectPins(member.filter);
  }
  for (Member& member : members_) {
    member.filter->SetSyncSource(nullptr);
    member.filter->JoinFilterGraph(nullptr, nullptr);
    member.filter->Release();
  }
  SafeRelease(clock_);
}

bool FilterGraph::NameTaken(const std::u16string& name) const {
  for (const Member& member : members_)
    if (member.name == name) return true;
  return false;
}

bool FilterGraph::Contains(IBaseFilter* filter) const {
  for (const Member& member : members_)
    if (member.filter == filter) return true;
  return false;
}

HRESULT FilterGraph::AddFilter(IBaseFilter* filter, LPCWSTR name) {
  if (!filter) return E_POINTER;
  std::lock_guard guard(lock_);
  return AddFilterLocked(filter, name);
}

// Gives the filter a free name, joins it to the graph and takes the graph's reference. The caller
// holds lock_, so the name cannot be taken between the search and the insertion.
HRESULT FilterGraph::AddFilterLocked(IBaseFilter* filter, LPCWSTR name) {
  if (Contains(filter)) return E_INVALIDARG;

  std::u16string base = name && *name ? std::u16string(name) : std::u16string(kUnnamed);
  // Leaves room for the suffix, a space and four digits, and for the terminating null.
  if (base.size() >= MAX_FILTER_NAME - 6) base.resize(MAX_FILTER_NAME - 6);
  std::u16string unique = base;
  HRESULT result = S_OK;
  // Numbers are tried from 1 upward: when "Filter" is taken the next one becomes "Filter 0001",
  // then "Filter 0002". A changed name is still a success, reported as VFW_S_DUPLICATE_NAME, so
  // callers must test with FAILED and not compare with S_OK.
  for (int n = 1; NameTaken(unique); ++n) {
    if (n > 9999) return VFW_E_DUPLICATE_NAME;
    char digits[8];
    std::snprintf(digits, sizeof digits, " %04d", n);
    unique = base;
    for (const char* d = digits; *d; ++d) unique.push_back(static_cast<char16_t>(*d));
    result = VFW_S_DUPLICATE_NAME;
  }

  // A filter that refuses to join is left without a reference or a member entry, so nothing has to
  // be undone.
  HRESULT joined = filter->JoinFilterGraph(this, unique.c_str());
  if (FAILED(joined)) return joined;
  filter->SetSyncSource(clock_);
  if (!(timeFormat_ == TIME_FORMAT_MEDIA_TIME) || rate_ != 1.0) {
    // A filter that joins later counts in the graph's time format and plays
    // at its rate too.
    if (ComPtr<IMediaSeeking> seeking = ComPtr<IBaseFilter>::Retain(filter).As<IMediaSeeking>()) {
      seeking->SetTimeFormat(&timeFormat_);
      seeking->SetRate(rate_);
    }
  }
  // The member entry holds a plain pointer; this reference is what keeps it valid until Discard or
  // the destructor releases it.
  filter->AddRef();
  members_.push_back({filter, unique});
  return result;
}

HRESULT FilterGraph::RemoveFilter(IBaseFilter* filter) {
  // Held until the filter is gone, so the graph cannot start between the check for stopped and the
  // removal. The inner lock ends earlier because Discard takes lock_ itself.
  std::lock_guard serial(stateChangeLock_);
  {
    std::lock_guard guard(lock_);
    if (!Contains(filter)) return E_INVALIDARG;
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
  }
  Discard(filter);
  return S_OK;
}

// Takes a filter out of the graph, also when a connection attempt has failed. Callers hold
// stateChangeLock_ but not lock_.
void FilterGraph::Discard(IBaseFilter* filter) {
  DisconnectPins(filter);
  {
    std::lock_guard guard(lock_);
    auto it = std::find_if(members_.begin(), members_.end(), [&](const Member& m) { return m.filter == filter; });
    // A filter that is no longer a member has no graph reference left to release.
    if (it == members_.end()) return;
    members_.erase(it);
  }
  // The filter lets go of clock and graph before the release, which may be the last one.
  filter->SetSyncSource(nullptr);
  filter->JoinFilterGraph(nullptr, nullptr);
  filter->Release();
}

HRESULT FilterGraph::EnumFilters(IEnumFilters** enumerator) {
  if (!enumerator) return E_POINTER;
  std::lock_guard guard(lock_);
  // The enumerator is made from the members of this moment, under the lock that keeps them from
  // being released meanwhile.
  std::vector<IBaseFilter*> filters;
  for (const Member& member : members_) filters.push_back(member.filter);
  *enumerator = NewInterfaceEnumerator<IEnumFilters>(filters);
  return *enumerator ? S_OK : E_OUTOFMEMORY;
}

HRESULT FilterGraph::FindFilterByName(LPCWSTR name, IBaseFilter** filter) {
  if (!name || !filter) return E_POINTER;
  *filter = nullptr;
  std::lock_guard guard(lock_);
  for (const Member& member : members_) {
    // The match is exact, case included, against the name in the graph, which may carry a number
    // or be cut short.
    if (member.name == name) {
      *filter = member.filter;
      (*filter)->AddRef();
      return S_OK;
    }
  }
  return VFW_E_NOT_IN_GRAPH;
}

// Connections: under the state-change lock, so that the graph's topology
// does not change while its filters change state.

FILTER_STATE FilterGraph::CurrentState() const {
  std::lock_guard guard(lock_);
  return state_;
}

HRESULT FilterGraph::CheckConnection(IPin* output, IPin* input) const {
  std::lock_guard guard(lock_);
  if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
  // An unknown owner comes back as null, which is never a member, so such a pin fails here too.
  if (!Contains(OwnerOf(output)) || !Contains(OwnerOf(input))) return VFW_E_NOT_IN_GRAPH;
  if (DirectionOf(output) != PINDIR_OUTPUT || DirectionOf(input) != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
  return S_OK;
}

HRESULT FilterGraph::ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* type) {
  if (!output || !input) return E_POINTER;
  std::lock_guard serial(stateChangeLock_);
  HRESULT hr = CheckConnection(output, input);
  return FAILED(hr) ? hr : output->Connect(input, type);
}

HRESULT FilterGraph::Reconnect(IPin* pin) {
  if (!pin) return E_POINTER;
  std::lock_guard serial(stateChangeLock_);
  if (CurrentState() != State_Stopped) return VFW_E_NOT_STOPPED;
  ComPtr<IPin> peer;
  // Fails for an unconnected pin, which has nothing to reconnect. On success the peer's reference
  // is held through the disconnects.
  HRESULT hr = pin->ConnectedTo(peer.put());
  if (FAILED(hr)) return hr;
  IPin* output = DirectionOf(pin) == PINDIR_OUTPUT ? pin : peer.get();
  // The caller may pass either end; from here on the two are sorted by direction. If pin is the
  // input, peer is the output.
  IPin* input = output == pin ? peer.get() : pin;
  MediaType type;
  // The type has to be read before disconnecting, as the pins no longer have it afterwards. The
  // new connection is asked for with this same type.
  output->ConnectionMediaType(&type.get());
  output->Disconnect();
  input->Disconnect();
  return output->Connect(input, &type.get());
}

HRESULT FilterGraph::Disconnect(IPin* pin) {
  if (!pin) return E_POINTER;
  std::lock_guard serial(stateChangeLock_);
  return pin->Disconnect();
}

HRESULT FilterGraph::SetDefaultSyncSource() {
  return SetGraphClock(nullptr);
}

HRESULT FilterGraph::SetGraphClock(IReferenceClock* clock) {
  // Null asks for a new system clock. That one arrives with a reference of its own, while the
  // caller's clock needs the AddRef below, so in both cases the graph owns exactly one.
  IReferenceClock* chosen = clock ? clock : CreateSystemClock();
  if (!chosen) return E_OUTOFMEMORY;
  if (clock) clock->AddRef();
  std::lock_guard serial(stateChangeLock_);
  std::lock_guard guard(lock_);
  if (state_ != State_Stopped) {
    chosen->Release();
    return VFW_E_NOT_STOPPED;
  }
  // After the swap chosen is the old clock, and its release drops the graph's reference to it.
  std::swap(clock_, chosen);
  chosen->Release();
  for (Member& member : members_) member.filter->SetSyncSource(clock_);
  return S_OK;
}

REFERENCE_TIME FilterGraph::ClockTime() const {
  REFERENCE_TIME now = 0;
  // A clock that fails to tell the time is replaced by the system clock for this reading.
  return SUCCEEDED(clock_->GetTime(&now)) ? now : SystemClockNow();
}

// On success two references exist: the graph's, and the caller's through filter, which the caller
// must release. It takes lock_ through AddFilter, so it must not be called with that lock held.
HRESULT FilterGraph::AddRegistered(const FilterRegistration& registration, IBaseFilter** filter) {
  HRESULT hr = CoCreateInstance(registration.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(filter));
  if (FAILED(hr)) return hr;
  hr = AddFilter(*filter, registration.name);
  if (FAILED(hr)) SafeRelease(*filter);
  return hr;
}

HRESULT FilterGraph::Connect(IPin* output, IPin* input) {
  if (!output || !input) return E_POINTER;
  std::lock_guard serial(stateChangeLock_);
  HRESULT hr = CheckConnection(output, input);
  if (FAILED(hr)) return hr;
  IPin* connected = nullptr;
  // The second pin is asked only if the first is unconnected, so there is at most one reference to
  // give back.
  if (SUCCEEDED(output->ConnectedTo(&connected)) || SUCCEEDED(input->ConnectedTo(&connected))) {
    SafeRelease(connected);
    return VFW_E_ALREADY_CONNECTED;
  }
  return ConnectThrough(output, input, 0);
}

// Tries a direct connection first, then each suitable transform: output to the transform's input,
// and from its outputs onward by calling itself. The first complete chain wins. Callers hold
// stateChangeLock_ and not lock_.
HRESULT FilterGraph::ConnectThrough(IPin* output, IPin* input, int depth) {
  if (SUCCEEDED(output->Connect(input, nullptr))) return S_OK;
  // Depth counts the filters already inserted. Depths 0 to 3 may add one more; at depth 4 only the
  // direct attempt above is made, which also ends the recursion.
  if (depth >= kMaxInsertedFilters) return VFW_E_CANNOT_CONNECT;

  const std::vector<MediaType> types = TypesOf(output);
  for (const FilterRegistration& registration : RegisteredFilters(FilterRole::Transform)) {
    const bool takesOne = std::any_of(types.begin(), types.end(), [&](const MediaType& type) {
      return RegistrationAccepts(registration, type.get());
    });
    // Skips a transform that takes none of the proposed types without creating it. An output that
    // proposes no types gives nothing to judge by, so every transform is tried.
    if (!types.empty() && !takesOne) continue;

    IBaseFilter* inserted = nullptr;
    if (FAILED(AddRegistered(registration, &inserted))) continue;
    bool connected = false;
    const Pins pins = PinsOf(inserted);
    for (const ComPtr<IPin>& pin : pins) {
      if (DirectionOf(pin.get()) != PINDIR_INPUT) continue;
      if (FAILED(output->Connect(pin.get(), nullptr))) break;  // only its first input
      // Asked again: a splitter makes its outputs when its input connects.
      const Pins outputs = PinsOf(inserted);
      for (const ComPtr<IPin>& next : outputs) {
        // A failed deeper call has already discarded the filters it added, so the next output
        // starts from a clean chain.
        if (DirectionOf(next.get()) == PINDIR_OUTPUT && SUCCEEDED(ConnectThrough(next.get(), input, depth + 1))) {
          connected = true;
          break;
        }
      }
      break;
    }
    // Takes the filter back out and breaks its connection to output, leaving that pin free for the
    // next transform.
    if (!connected) Discard(inserted);
    // Gives back the creation reference; a connected filter lives on through the graph's own.
    inserted->Release();
    if (connected) return S_OK;
  }
  return VFW_E_CANNOT_CONNECT;
}

HRESULT FilterGraph::Render(IPin* output) {
  if (!output) return E_POINTER;
  std::lock_guard serial(stateChangeLock_);
  if (CurrentState() != State_Stopped) return VFW_E_NOT_STOPPED;
  if (DirectionOf(output) != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
  // Renderers are tried in the order the registry lists them, each through its first input pin and
  // with transforms inserted as needed. One that cannot be reached is removed before the next is
  // tried.
  for (const FilterRegistration& registration : RegisteredFilters(FilterRole::Renderer)) {
    IBaseFilter* renderer = nullptr;
    if (FAILED(AddRegistered(registration, &renderer))) continue;
    bool connected = false;
    for (const ComPtr<IPin>& pin : PinsOf(renderer)) {
      if (DirectionOf(pin.get()) == PINDIR_INPUT) {
        connected = SUCCEEDED(ConnectThrough(output, pin.get(), 0));
        break;
      }
    }
    if (!connected) Discard(renderer);
    renderer->Release();
    if (connected) return S_OK;
  }
  return VFW_E_CANNOT_RENDER;
}

HRESULT FilterGraph::AddSourceFilter(LPCWSTR fileName, LPCWSTR name, IBaseFilter** filter) {
  if (!fileName || !filter) return E_POINTER;
  HRESULT hr = CreateSourceForFile(fileName, filter);
  if (FAILED(hr)) return hr;
  // Without a name the file name is used, which AddFilterLocked shortens if it is too long.
  hr = AddFilter(*filter, name ? name : fileName);
  if (FAILED(hr)) SafeRelease(*filter);
  return hr;
}

// State

std::vector<ComPtr<IBaseFilter>> FilterGraph::StateChangeOrder() const {
  const size_t n = members_.size();
  // For each member, the indices of the members its connected outputs lead to. Peers outside the
  // graph are left out, as they could never be placed.
  std::vector<std::vector<size_t>> downstream(n);
  for (size_t i = 0; i < n; ++i) {
    for (const ComPtr<IPin>& pin : PinsOf(members_[i].filter)) {
      if (DirectionOf(pin.get()) != PINDIR_OUTPUT) continue;
      ComPtr<IPin> peer = PeerOf(pin.get());
      if (!peer) continue;
      IBaseFilter* next = OwnerOf(peer.get());
      for (size_t j = 0; j < n; ++j)
        if (members_[j].filter == next) downstream[i].push_back(j);
    }
  }

  std::vector<ComPtr<IBaseFilter>> order;
  std::vector<bool> placed(n, false);
  // Each pass places the filters whose downstream neighbours are all placed, and a placement
  // counts at once within the same pass. With source 0, decoder 1 and renderer 2, one pass gives
  // 2, 1, 0. With renderer 0 and source 1, the source has to wait for the second pass.
  while (order.size() < n) {
    bool progress = false;
    for (size_t k = n; k-- > 0;) {
      if (placed[k]) continue;
      const bool ready = std::all_of(downstream[k].begin(), downstream[k].end(), [&](size_t j) { return placed[j]; });
      if (!ready) continue;
      placed[k] = true;
      order.push_back(ComPtr<IBaseFilter>::Retain(members_[k].filter));
      progress = true;
    }
    // A pass without progress means the remaining filters wait for each other, and without the
    // fallback below the loop would not end.
    if (progress) continue;
    for (size_t k = n; k-- > 0;) {  // a cycle: the rest newest first
      if (!placed[k]) {
        placed[k] = true;
        order.push_back(ComPtr<IBaseFilter>::Retain(members_[k].filter));
      }
    }
  }
  return order;
}

HRESULT FilterGraph::ApplyToAll(const std::vector<ComPtr<IBaseFilter>>& filters, FILTER_STATE target,
                                REFERENCE_TIME start) {
  HRESULT result = S_OK;
  for (const ComPtr<IBaseFilter>& filter : filters) {
    HRESULT hr = target == State_Stopped  ? filter->Stop()
                 : target == State_Paused ? filter->Pause()
                                          : filter->Run(start);
    // A stop goes on past a filter that refuses: the filters upstream of it
    // must still end their streaming threads.
    if (FAILED(hr) && target != State_Stopped) return hr;
    // Keeps the first result other than S_OK, so a success code such as S_FALSE from one filter
    // still reaches the caller, and a later failure during a stop replaces it.
    if (hr != S_OK && SUCCEEDED(result)) result = hr;
  }
  return result;
}

HRESULT FilterGraph::ChangeState(FILTER_STATE target) {
  std::lock_guard serial(stateChangeLock_);
  return Transition(target);
}

// Moves every filter to the target state, through Paused when starting from
// Stopped. A filter that refuses leaves the graph stopped, so that no filter
// streams into one that does not. The filters change state without the
// graph's lock: a stop waits for streaming threads, which may call into the
// graph meanwhile.
HRESULT FilterGraph::Transition(FILTER_STATE target) {
  std::vector<ComPtr<IBaseFilter>> filters;
  FILTER_STATE from;
  {
    std::lock_guard guard(lock_);
    filters = StateChangeOrder();
    from = state_;
    // Saves how far the run has got before the clock moves on. With start_ at 100 and the clock at
    // 130, streamTime_ becomes 30.
    if (from == State_Running) streamTime_ = ClockTime() - start_;
  }
  HRESULT result = S_OK;
  if (target != State_Stopped) {
    // A stopped graph is paused on its way to running; a paused graph told to run skips this step.
    if (from == State_Stopped || target == State_Paused) result = ApplyToAll(filters, State_Paused, 0);
    if (SUCCEEDED(result) && target == State_Running) {
      REFERENCE_TIME start;
      {
        std::lock_guard guard(lock_);
        // Moves the start so that stream time continues where it paused: with streamTime_ 30 and
        // the clock at 200, start_ is 170. After a stop streamTime_ is 0, so the start is now.
        start = start_ = ClockTime() - streamTime_;
      }
      // A graph that runs already goes on with the run it has.
      if (from != State_Running) events_.BeginRun(CountRenderers(filters));
      result = ApplyToAll(filters, State_Running, start);
    }
    if (SUCCEEDED(result)) {
      std::lock_guard guard(lock_);
      state_ = target;
      return result;
    }
  }
  // Reached by a stop and by a refused pause or run alike. The state becomes Stopped only after
  // the filters have been told to stop, and a refused change returns its own failure, not the
  // result of this stop.
  HRESULT stopped = ApplyToAll(filters, State_Stopped, 0);
  events_.Stopped();
  {
    std::lock_guard guard(lock_);
    state_ = State_Stopped;
    streamTime_ = 0;
  }
  return target == State_Stopped ? stopped : result;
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

HRESULT FilterGraph::GetState(LONG milliseconds, OAFilterState* state) {
  if (!state) return E_POINTER;
  std::vector<ComPtr<IBaseFilter>> filters;
  {
    // The reported state is the graph's own, read once; the filters are only asked whether they
    // have arrived. Retaining them keeps them alive after the lock is released.
    std::lock_guard guard(lock_);
    *state = state_;
    for (const Member& member : members_) filters.push_back(ComPtr<IBaseFilter>::Retain(member.filter));
  }
  // Filters are asked without the graph's lock, so that a Stop from another
  // thread can end a wait.
  // Each filter waits for its own transition with what is left of the time.
  const bool forever = static_cast<DWORD>(milliseconds) == INFINITE;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(forever ? 0 : milliseconds);
  for (const ComPtr<IBaseFilter>& filter : filters) {
    DWORD left = INFINITE;
    if (!forever) {
      // Rounded up so that a remaining 0.4 ms still waits 1 ms and not 0. Of a 100 ms limit, a
      // first filter that takes 70 leaves 30 for the next; once the time is used up the others are
      // just polled.
      const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      left = static_cast<DWORD>(std::max<int64_t>(0, remaining.count()));
    }
    FILTER_STATE ignored;
    if (filter->GetState(left, &ignored) == VFW_S_STATE_INTERMEDIATE) return VFW_S_STATE_INTERMEDIATE;
  }
  return S_OK;
}

// Events

HRESULT FilterGraph::GetEvent(long* code, LONG_PTR* p1, LONG_PTR* p2, long msTimeout) {
  return events_.Get(code, p1, p2, msTimeout);
}

HRESULT FilterGraph::WaitForCompletion(long msTimeout, long* code) {
  return events_.WaitForCompletion(msTimeout, code);
}

HRESULT FilterGraph::FreeEventParams(long code, LONG_PTR p1, LONG_PTR p2) {
  return GraphEventQueue::FreeParams(code, p1, p2);
}

HRESULT FilterGraph::Notify(long code, LONG_PTR p1, LONG_PTR p2) {
  // Takes neither of the graph's own locks, so a streaming thread can post while a state change
  // waits for it.
  return events_.Post(code, p1, p2);
}
