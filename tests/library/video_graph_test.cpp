/*
 * Takes a VideoGraph through creating, running, pausing, stopping and resetting, and compares its
 * 1 or 0 results and its exact log text. Run needs a graph from Create, the first Run obtains the
 * media control that Pause depends on, and Reset drops that control again. Failures are brought
 * about from outside, by class objects registered in place of the real ones, a filter that refuses
 * to run and a file that is not media. COM is initialised around each test by the fixture.
 */
#include "graph/video_graph.h"
#include "support/dbg_capture.h"
#include "support/failing_class.h"
#include "support/recording_filter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

class VideoGraphTest : public ::testing::Test {
 protected:
  void SetUp() override { CoInitialize(nullptr); }
  void TearDown() override { CoUninitialize(); }
  DbgCapture capture;
};

// A class whose creation is made to fail, and the whole log text that Create must then leave.
struct CreationFailure {
  const CLSID* clsid;
  const char* message;
};

}  // namespace

TEST_F(VideoGraphTest, CreationFailuresAreLoggedWithTheirCode) {
  const CreationFailure cases[] = {
      {&CLSID_CaptureGraphBuilder, "Failed to create cap graph builder (0x80004005)\n"},
      {&CLSID_FilterGraph, "Failed to create filter graph (0x80004005)\n"},
  };
  for (const CreationFailure& c : cases) {
    capture.Clear();
    // Lives for one pass of the loop, so each row fails its own class and no other. Declared
    // before the graph, it is also destroyed after it.
    FailingClass failing(*c.clsid, E_FAIL);
    VideoGraph graph;
    EXPECT_EQ(graph.Create(), 0);
    EXPECT_EQ(capture.Text(), c.message);
  }
}

namespace {

// A capture graph builder that refuses every graph.
class RefusingBuilder : public ComObject<ICaptureGraphBuilder> {
 public:
  // The builder itself is created without trouble, so Create gets as far as handing it the graph
  // and fails there, with E_INVALIDARG logged as 0x80070057.
  HRESULT SetFiltergraph(IGraphBuilder*) override { return E_INVALIDARG; }
  HRESULT GetFiltergraph(IGraphBuilder**) override { return E_UNEXPECTED; }
};

class RefusingBuilderFactory : public ComObject<IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown*, REFIID riid, void** ppv) override {
    return CreateComInstance<RefusingBuilder>(riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

}  // namespace

TEST_F(VideoGraphTest, BuilderRefusingTheGraphIsLogged) {
  auto* factory = new RefusingBuilderFactory();
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_CaptureGraphBuilder, factory, 3, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  // The registration holds its own reference to the factory, which stays alive until it is revoked
  // below.
  factory->Release();
  VideoGraph graph;
  EXPECT_EQ(graph.Create(), 0);
  EXPECT_EQ(capture.Text(), "Failed to set filter graph (0x80070057)\n");
  EXPECT_NE(graph.pGraph, nullptr) << "held until release";
  CoRevokeClassObject(cookie);
}

TEST_F(VideoGraphTest, SecondCreateBuildsNothing) {
  VideoGraph graph;
  ASSERT_EQ(graph.Create(), 1);
  // Taken without a reference, just to compare identity: a second graph would have another
  // address.
  IGraphBuilder* first = graph.pGraph.get();
  EXPECT_EQ(graph.Create(), 1);
  EXPECT_EQ(graph.pGraph, first);
}

TEST_F(VideoGraphTest, StopAndPauseBeforeRun) {
  VideoGraph graph;
  // Stopping with nothing running counts as success, while pausing needs the media control and
  // fails both before and after Create.
  EXPECT_EQ(graph.Stop(), 1);
  EXPECT_EQ(graph.Pause(), 0);
  ASSERT_EQ(graph.Create(), 1);
  EXPECT_EQ(graph.Stop(), 1);
  EXPECT_EQ(graph.Pause(), 0) << "no media control before the first run";
  EXPECT_EQ(capture.Text(), "");
}

TEST_F(VideoGraphTest, RunWithoutGraph) {
  VideoGraph graph;
  EXPECT_EQ(graph.Run(), 0);
  EXPECT_EQ(capture.Text(), "No graph to play\n");
}

TEST_F(VideoGraphTest, MediaControlLineOnlyOnFirstRunUntilReset) {
  VideoGraph graph;
  ASSERT_EQ(graph.Create(), 1);
  EXPECT_EQ(graph.Run(), 1);
  EXPECT_EQ(graph.Run(), 1);
  EXPECT_EQ(graph.Pause(), 1);
  EXPECT_EQ(graph.Stop(), 1);
  // One media control line for two runs: the first Run obtains the control and the second uses it
  // again.
  EXPECT_EQ(capture.Text(), " getting media control...\n Successfully played graph\n Successfully played graph\n");
  capture.Clear();
  EXPECT_EQ(graph.Reset(), 1);
  EXPECT_EQ(graph.pMediaControl, nullptr);
  // Runs without another Create, so Reset must leave a graph in place; only the media control has
  // to be obtained anew.
  EXPECT_EQ(graph.Run(), 1);
  EXPECT_EQ(capture.Text(), " getting media control...\n Successfully played graph\n");
}

TEST_F(VideoGraphTest, RefusedRunIsLogged) {
  VideoGraph graph;
  ASSERT_EQ(graph.Create(), 1);
  auto* filter = new RecordingFilter();
  // The filter is asked only once the graph runs, so the media control line still comes first.
  // E_UNEXPECTED is the 0x8000ffff in the log.
  filter->refuseRun = E_UNEXPECTED;
  graph.pGraph->AddFilter(filter, u"Refuser");
  filter->Release();
  EXPECT_EQ(graph.Run(), 0);
  EXPECT_EQ(capture.Text(), " getting media control...\nFailed to run graph (0x8000ffff)\n");
}

TEST_F(VideoGraphTest, DumpFiltersListsEveryFilterInOrder) {
  VideoGraph graph;
  EXPECT_EQ(graph.DumpFilters(), 0);
  ASSERT_EQ(graph.Create(), 1);
  EXPECT_EQ(graph.DumpFilters(), 1);
  EXPECT_EQ(capture.Text(), "") << "empty graph, no lines";

  RecordingFilter* filters[3];
  const char16_t* names[] = {u"Video Source", u"Video Breakout", u"Empty Sink"};
  for (int i = 0; i < 3; ++i) {
    filters[i] = new RecordingFilter();
    graph.pGraph->AddFilter(filters[i], names[i]);
    // The graph's reference keeps the filter alive, so the plain pointers in the array stay usable
    // below.
    filters[i]->Release();
  }
  EXPECT_EQ(graph.DumpFilters(), 1);
  // Cuts a pointer to the width that %#x prints. An object with several interfaces can have a
  // different address for each, so the expected lines use the IBaseFilter and IFilterGraph
  // pointers.
  auto bits = [](const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); };
  IFilterGraph* asFilterGraph = filters[0]->graph;
  std::string expected;
  const char* narrow[] = {"Video Source", "Video Breakout", "Empty Sink"};
  for (int i = 0; i < 3; ++i) {
    char line[160];
    std::snprintf(line, sizeof line, " Filter: %s (%#x)  graph: %#x\n", narrow[i],
                  bits(static_cast<IBaseFilter*>(filters[i])), bits(asFilterGraph));
    expected += line;
  }
  EXPECT_EQ(capture.Text(), expected);
}

TEST_F(VideoGraphTest, ReleaseTwiceAndResetKeepChainIndexes) {
  VideoGraph graph;
  ASSERT_EQ(graph.Create(), 1);
  // iSource is the chain's own index and not part of what was loaded, so it must still be 4 after
  // Reset has emptied the rest.
  graph.chains[4].iSource = 4;
  auto* filter = new RecordingFilter();
  graph.chains[4].pSrcFilter = ComPtr<IBaseFilter>(filter);  // the chain's reference
  graph.chains[4].pwszSourceFile = new WCHAR[4]{u'a', u'.', u'v', 0};
  EXPECT_EQ(graph.Reset(), 1);
  EXPECT_EQ(graph.chains[4].pSrcFilter, nullptr);
  EXPECT_EQ(graph.chains[4].pwszSourceFile, nullptr);
  EXPECT_EQ(graph.chains[4].iSource, 4);
  graph.Release();
  // A second Release finds everything already let go and must neither fail nor log.
  graph.Release();
  EXPECT_EQ(graph.pGraph, nullptr);
  EXPECT_EQ(graph.pCapBuilder, nullptr);
  EXPECT_EQ(capture.Text(), "");
}

// A file that no source takes leaves the chain empty, its path copy
// included, however often it is tried.
TEST_F(VideoGraphTest, AFileNoSourceTakesLeavesNothingInItsChain) {
  VideoGraph graph;
  ASSERT_EQ(graph.Create(), 1);
  char name[] = "/tmp/tobrix-not-media-XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  // 16 is the length of the text without its terminating zero.
  ASSERT_EQ(write(fd, "not a media file", 16), 16);
  close(fd);
  // sizeof counts the terminating zero, hence the - 1. Widening char by char is enough because the
  // path is plain ASCII.
  const std::u16string path(name, name + sizeof(name) - 1);
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(graph.AddFileStream(4, path.c_str()), 0);
    EXPECT_EQ(graph.chains[4].pwszSourceFile, nullptr);
    EXPECT_FALSE(graph.chains[4].pSrcFilter);
  }
  std::remove(name);
}
