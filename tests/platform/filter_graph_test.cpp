/*
 * Drives a filter graph with filters that write each state call to a shared journal as
 * "label:Call", so that a test can compare both the calls and their order. The fixture creates the
 * graph and its control interface; tests add filters, change state through the control, and clear
 * the journal between steps to see one transition at a time. Filters are listed in the order they
 * were added, but state calls reach the newest first.
 */
#include "support/recording_filter.h"

#include <platform/dshow.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The journal is a member, so it outlives TearDown, where releasing the graph can still make
// filters write to it. COM is uninitialized only after both interfaces are gone.
class FilterGraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitialize(nullptr);
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, 3, IID_IGraphBuilder, reinterpret_cast<void**>(&graph)),
              S_OK);
    ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)), S_OK);
  }
  void TearDown() override {
    SafeRelease(control);
    SafeRelease(graph);
    CoUninitialize();
  }
  // The returned pointer carries no reference: it is good only while the graph keeps the filter.
  RecordingFilter* Add(const char* label, const char16_t* name) {
    auto* filter = new RecordingFilter(&journal, label);
    EXPECT_TRUE(SUCCEEDED(graph->AddFilter(filter, name)));
    filter->Release();  // the graph holds it now
    return filter;
  }
  std::vector<std::u16string> Names() {
    std::vector<std::u16string> names;
    IEnumFilters* e = nullptr;
    EXPECT_EQ(graph->EnumFilters(&e), S_OK);
    IBaseFilter* f = nullptr;
    // Each filter from Next and each graph pointer in FILTER_INFO comes with a reference. Keeping
    // one would hold the filter or the graph alive beyond TearDown.
    while (e->Next(1, &f, nullptr) == S_OK) {
      FILTER_INFO info = {};
      f->QueryFilterInfo(&info);
      names.push_back(info.achName);
      SafeRelease(info.pGraph);
      f->Release();
    }
    e->Release();
    return names;
  }

  IGraphBuilder* graph = nullptr;
  IMediaControl* control = nullptr;
  std::vector<std::string> journal;
};

}  // namespace

TEST_F(FilterGraphTest, FiltersJoinUnderUniqueNamesInOrderOfAddition) {
  RecordingFilter* source = Add("src", u"Video Source");
  Add("vbo", u"Video Breakout");
  auto* second = new RecordingFilter(&journal, "vbo2");
  // A taken name is no failure: the filter joins under the name with a number added, and the
  // result is a success code that says so.
  EXPECT_EQ(graph->AddFilter(second, u"Video Breakout"), VFW_S_DUPLICATE_NAME);
  EXPECT_EQ(graph->AddFilter(second, u"Again"), E_INVALIDARG) << "a filter joins once";
  second->Release();
  EXPECT_EQ(graph->AddFilter(nullptr, u"x"), E_POINTER);

  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"Video Source", u"Video Breakout", u"Video Breakout 0001"}));
  IFilterGraph* joined = source->graph;
  EXPECT_NE(joined, nullptr);

  IBaseFilter* found = nullptr;
  EXPECT_EQ(graph->FindFilterByName(u"Video Breakout 0001", &found), S_OK);
  EXPECT_EQ(found, static_cast<IBaseFilter*>(second));
  found->Release();
  // Found still holds the address from the search above, so the null check shows that a failed
  // search clears it.
  EXPECT_EQ(graph->FindFilterByName(u"Nothing", &found), VFW_E_NOT_IN_GRAPH);
  EXPECT_EQ(found, nullptr);

  EXPECT_EQ(graph->RemoveFilter(source), S_OK);
  EXPECT_EQ(graph->RemoveFilter(source), E_INVALIDARG);
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"Video Breakout", u"Video Breakout 0001"}));
}

TEST_F(FilterGraphTest, EnumeratorSkipsResetsAndClones) {
  Add("a", u"A");
  Add("b", u"B");
  Add("c", u"C");
  IEnumFilters* e = nullptr;
  ASSERT_EQ(graph->EnumFilters(&e), S_OK);
  EXPECT_EQ(e->Skip(1), S_OK);
  IEnumFilters* clone = nullptr;
  // Cloned after skipping A, so both enumerators stand at B. The original then asks for three and
  // gets B and C with S_FALSE; the clone has not moved and gets the same two.
  ASSERT_EQ(e->Clone(&clone), S_OK);
  IBaseFilter* got[3] = {};
  ULONG fetched = 0;
  EXPECT_EQ(e->Next(3, got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 2u);
  for (ULONG i = 0; i < fetched; ++i) got[i]->Release();
  EXPECT_EQ(clone->Next(2, got, &fetched), S_OK) << "the clone starts where the original was";
  for (ULONG i = 0; i < fetched; ++i) got[i]->Release();
  EXPECT_EQ(e->Reset(), S_OK);
  // Three filters cannot satisfy a skip of four, even from the start.
  EXPECT_EQ(e->Skip(4), S_FALSE);
  clone->Release();
  e->Release();
}

TEST_F(FilterGraphTest, RunPausesThenRunsEveryFilterAndStopStopsThem) {
  RecordingFilter* a = Add("a", u"A");
  RecordingFilter* b = Add("b", u"B");
  EXPECT_EQ(control->Run(), S_OK);
  // From stopped, every filter is paused before any is run, so none starts streaming while another
  // is still stopped.
  EXPECT_EQ(journal, (std::vector<std::string>{"b:Pause", "a:Pause", "b:Run", "a:Run"}));
  EXPECT_EQ(a->state, State_Running);
  // No valid state is -1, so the check below cannot pass unless GetState writes a value.
  OAFilterState state = -1;
  EXPECT_EQ(control->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Running);

  journal.clear();
  EXPECT_EQ(control->Pause(), S_OK);
  EXPECT_EQ(journal, (std::vector<std::string>{"b:Pause", "a:Pause"}));
  journal.clear();
  EXPECT_EQ(control->Run(), S_OK);
  EXPECT_EQ(journal, (std::vector<std::string>{"b:Run", "a:Run"})) << "from paused no second pause";
  journal.clear();
  EXPECT_EQ(control->Stop(), S_OK);
  EXPECT_EQ(journal, (std::vector<std::string>{"b:Stop", "a:Stop"}));
  EXPECT_EQ(b->state, State_Stopped);
  EXPECT_EQ(control->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
}

TEST_F(FilterGraphTest, EmptyGraphRuns) {
  EXPECT_EQ(control->Run(), S_OK);
  EXPECT_EQ(control->Stop(), S_OK);
}

TEST_F(FilterGraphTest, RefusedRunLeavesEveryFilterStopped) {
  RecordingFilter* a = Add("a", u"A");
  RecordingFilter* b = Add("b", u"B");
  // The newer b is run first and is already running when a refuses, so the graph has to take b
  // back to stopped as well as the paused a.
  a->refuseRun = E_FAIL;
  EXPECT_EQ(control->Run(), E_FAIL);
  EXPECT_EQ(a->state, State_Stopped);
  EXPECT_EQ(b->state, State_Stopped);
  OAFilterState state = -1;
  control->GetState(0, &state);
  EXPECT_EQ(state, State_Stopped);
}

TEST_F(FilterGraphTest, StopReachesEveryFilterWhenOneRefuses) {
  RecordingFilter* upstream = Add("up", u"Up");
  RecordingFilter* refusing = Add("refusing", u"Refusing");  // newest: stopped first
  EXPECT_EQ(control->Run(), S_OK);
  refusing->refuseStop = E_FAIL;
  // The refusal comes from the first filter called. Its error is returned, but only after the rest
  // have been stopped too.
  EXPECT_EQ(control->Stop(), E_FAIL);
  EXPECT_EQ(upstream->state, State_Stopped) << "a filter left running would go on streaming";
}

TEST_F(FilterGraphTest, ReleasingTheGraphStopsAndLetsGoOfItsFilters) {
  // The creator's reference is kept here, unlike in Add, so that the filter can still be examined
  // once the graph is gone.
  auto* kept = new RecordingFilter(&journal, "kept");
  ASSERT_EQ(graph->AddFilter(kept, u"Kept"), S_OK);
  EXPECT_EQ(control->Run(), S_OK);
  journal.clear();
  // Both interfaces hold the same graph, so it goes only with the second release. TearDown calls
  // SafeRelease on them again and relies on their being null by then.
  SafeRelease(control);
  SafeRelease(graph);
  EXPECT_EQ(journal, (std::vector<std::string>{"kept:Stop"}));
  EXPECT_EQ(kept->graph, nullptr) << "left the graph";
  EXPECT_EQ(kept->Release(), 0u) << "the graph released its reference";
}
