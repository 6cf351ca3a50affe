/*
 * Journals each state change, when there is a journal, then either takes the new state or returns
 * the refusal the test has set. The graph and name given to JoinFilterGraph are kept and handed
 * back by QueryFilterInfo.
 */
#include "support/recording_filter.h"

#include <algorithm>

void RecordingFilter::Note(const char* change) {
  if (journal_) journal_->push_back(label_ + ":" + change);
}

HRESULT RecordingFilter::GetClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = CLSID_RecordingFilter;
  return S_OK;
}

HRESULT RecordingFilter::Stop() {
  // Noted before the refusal, so the journal also shows a call that failed; the state then stays
  // as it was.
  Note("Stop");
  if (FAILED(refuseStop)) return refuseStop;
  state = State_Stopped;
  return S_OK;
}

HRESULT RecordingFilter::Pause() {
  Note("Pause");
  state = State_Paused;
  return S_OK;
}

HRESULT RecordingFilter::Run(REFERENCE_TIME) {
  Note("Run");
  if (FAILED(refuseRun)) return refuseRun;
  state = State_Running;
  return S_OK;
}

HRESULT RecordingFilter::GetState(DWORD, FILTER_STATE* out) {
  if (!out) return E_POINTER;
  *out = state;
  return S_OK;
}

HRESULT RecordingFilter::QueryFilterInfo(FILTER_INFO* info) {
  if (!info) return E_POINTER;
  if (FAILED(refuseInfo)) return refuseInfo;
  *info = FILTER_INFO{};
  // One element stays free for the terminating zero, which the cleared struct already holds.
  size_t n = std::min<size_t>(name.size(), MAX_FILTER_NAME - 1);
  std::copy_n(name.begin(), n, info->achName);
  info->pGraph = graph;
  // The caller gets a counted reference and has to release it.
  if (graph) graph->AddRef();
  return S_OK;
}

HRESULT RecordingFilter::JoinFilterGraph(IFilterGraph* newGraph, LPCWSTR newName) {
  // Kept without AddRef: the graph holds its filters, and a counted pointer back would form a
  // cycle.
  graph = newGraph;
  name = newName ? newName : u"";
  return S_OK;
}

HRESULT RecordingFilter::GetSyncSource(IReferenceClock** clock) {
  if (!clock) return E_POINTER;
  *clock = nullptr;
  return S_OK;
}

HRESULT RecordingFilter::FindPin(LPCWSTR, IPin** pin) {
  if (!pin) return E_POINTER;
  *pin = nullptr;
  return VFW_E_NOT_FOUND;
}
