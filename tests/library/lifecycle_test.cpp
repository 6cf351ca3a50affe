#include "core/library_state.h"
#include "graph/video_graph.h"
#include "support/dbg_capture.h"
#include "support/failing_class.h"

#include <tobrix.h>

#include <gtest/gtest.h>

#include <cstdlib>

TEST(Lifecycle, VersionIsOnePointTwo) {
  // The major version sits in the upper 16 bits and the minor in the lower: 1 * 65536 + 2 = 65538.
  EXPECT_EQ(GetTOBRIXVersion(), 65538u);
}

// Reads the records as it finds them, so it has to run before the last test here, which leaves
// values in record 3.
TEST(Lifecycle, RecordsAtLoad) {
  for (const StreamData& s : g_streams) {
    EXPECT_EQ(s.frameCounter, 0);
    EXPECT_EQ(s.duration, -1);
    EXPECT_EQ(s.stopped, 1);
    EXPECT_EQ(s.inUse, 0);
    EXPECT_EQ(s.live, 1);
    EXPECT_EQ(s.pFrameBuffer, nullptr);
    EXPECT_EQ(s.pAviFile, nullptr);
    EXPECT_EQ(s.pAviStream, nullptr);
    EXPECT_EQ(s.pGetFrame, nullptr);
  }
  EXPECT_EQ(g_bStarted, 0);
  EXPECT_EQ(g_pGraph, nullptr);
}

TEST(Lifecycle, FirstInitLogsVersionSecondKeepsFirstHandles) {
  DbgCapture capture;
  // Made-up handle values, used only to tell which call's window was kept.
  HWND first = reinterpret_cast<HWND>(0x1000);
  HWND second = reinterpret_cast<HWND>(0x2000);
  EXPECT_EQ(InitTOBRIX(nullptr, first), 1);
  EXPECT_EQ(capture.Text(), "TOBRIX Version: 1.2\n");
  ASSERT_NE(g_pGraph, nullptr);
  EXPECT_NE(g_pGraph->pGraph, nullptr);
  EXPECT_NE(g_pGraph->pCapBuilder, nullptr);
  EXPECT_EQ(InitTOBRIX(nullptr, second), 1);
  EXPECT_EQ(g_hWndOwner, first);
  // The capture was not cleared after the first call, so a second version line would show up here.
  EXPECT_EQ(capture.Text(), "TOBRIX Version: 1.2\n") << "the second call does nothing";
  CloseTOBRIX();
  EXPECT_EQ(g_pGraph, nullptr);
  // Closed, the library starts again as the first time.
  capture.Clear();
  EXPECT_EQ(InitTOBRIX(nullptr, second), 1);
  EXPECT_EQ(capture.Text(), "TOBRIX Version: 1.2\n");
  EXPECT_EQ(g_hWndOwner, second);
  ASSERT_NE(g_pGraph, nullptr);
  EXPECT_NE(g_pGraph->pGraph, nullptr);
  CloseTOBRIX();
  CloseTOBRIX();  // a second close finds nothing started
  EXPECT_EQ(g_bStarted, 0);
}

TEST(Lifecycle, FailedGraphCreationReturnsZeroThenOne) {
  CoInitialize(nullptr);  // registering a class object needs nothing more
  DbgCapture capture;
  {
    // The inner block ends the registration, so just the first InitTOBRIX meets a filter graph
    // that cannot be created.
    FailingClass failing(CLSID_FilterGraph, E_FAIL);
    EXPECT_EQ(InitTOBRIX(nullptr, nullptr), 0);
  }
  EXPECT_EQ(capture.Text(), "Failed to create filter graph (0x80004005)\n");
  ASSERT_NE(g_pGraph, nullptr) << "the graph manager stays";
  EXPECT_EQ(g_pGraph->pGraph, nullptr);
  EXPECT_NE(g_pGraph->pCapBuilder, nullptr) << "what was obtained stays held";
  EXPECT_EQ(InitTOBRIX(nullptr, nullptr), 1);
  CloseTOBRIX();
  CoUninitialize();
}

namespace {

// Stand-ins for an open AVI input that count their releases.
template <class I>
class CountedBase : public ComObject<I> {
 public:
  explicit CountedBase(int* released) : released_(released) {}
  // Counts in the destructor, so the number goes up when the last reference goes and not at each
  // Release.
  ~CountedBase() override { ++*released_; }

 private:
  int* released_;
};

// Left undefined, so only the three specialisations below can be created. Each needs its own,
// because the interfaces have different pure virtual methods to fill in.
template <class I>
class CountedObject;

template <>
class CountedObject<IAVIFile> final : public CountedBase<IAVIFile> {
 public:
  using CountedBase::CountedBase;
  HRESULT Info(AVIFILEINFOA*, LONG) override { return E_NOTIMPL; }
  HRESULT GetStream(IAVIStream**, DWORD, LONG) override { return E_NOTIMPL; }
  HRESULT CreateStream(IAVIStream**, AVISTREAMINFOA*) override { return E_NOTIMPL; }
};

template <>
class CountedObject<IAVIStream> final : public CountedBase<IAVIStream> {
 public:
  using CountedBase::CountedBase;
  HRESULT Info(AVISTREAMINFOA*, LONG) override { return E_NOTIMPL; }
  LONG FindSample(LONG, LONG) override { return -1; }
  HRESULT ReadFormat(LONG, LPVOID, LONG*) override { return E_NOTIMPL; }
  HRESULT SetFormat(LONG, LPVOID, LONG) override { return E_NOTIMPL; }
  HRESULT Read(LONG, LONG, LPVOID, LONG, LONG*, LONG*) override { return E_NOTIMPL; }
  HRESULT Write(LONG, LONG, LPVOID, LONG, DWORD, LONG*, LONG*) override { return E_NOTIMPL; }
};

template <>
class CountedObject<IGetFrame> final : public CountedBase<IGetFrame> {
 public:
  using CountedBase::CountedBase;
  LPVOID GetFrame(LONG) override { return nullptr; }
};

}  // namespace

TEST(Lifecycle, CloseReleasesAviInputsLeftOpen) {
  ASSERT_EQ(InitTOBRIX(nullptr, nullptr), 1);
  int released = 0;
  StreamData& s = g_streams[5];
  // The record gets each object's first reference and the test keeps none, so closing has to
  // destroy all three, which makes the count 3.
  s.pAviFile = new CountedObject<IAVIFile>(&released);
  s.pAviStream = new CountedObject<IAVIStream>(&released);
  s.pGetFrame = new CountedObject<IGetFrame>(&released);
  s.aviFrame.pFormat = static_cast<VIDEOINFOHEADER*>(std::calloc(1, sizeof(VIDEOINFOHEADER)));
  // These values all differ from those at load (17 against 0, 20 against -1), so a field that
  // closing did not reset would be noticed.
  s.frameCounter = 17;
  s.duration = 20;
  s.inUse = 1;
  s.live = 0;
  s.aviFrame.userValue = 4;
  CloseTOBRIX();
  EXPECT_EQ(released, 3);
  EXPECT_EQ(s.pAviFile, nullptr);
  EXPECT_EQ(s.pAviStream, nullptr);
  EXPECT_EQ(s.pGetFrame, nullptr);
  EXPECT_EQ(s.aviFrame.pFormat, nullptr);
  // The record is as at load, for a library started again.
  EXPECT_EQ(s.frameCounter, 0);
  EXPECT_EQ(s.duration, -1);
  EXPECT_EQ(s.inUse, 0);
  EXPECT_EQ(s.live, 1);
  EXPECT_EQ(s.stopped, 1);
  EXPECT_EQ(s.aviFrame.userValue, 0);
}

// With no AVI input open, CloseAviInput has to leave the record alone: a reset like the one
// CloseTOBRIX makes would turn the 9 and the 1 into 0.
TEST(Lifecycle, CloseAviInputWithoutInputChangesNothing) {
  StreamData& s = g_streams[3];
  s.frameCounter = 9;
  s.inUse = 1;
  CloseAviInput(3);
  EXPECT_EQ(s.frameCounter, 9);
  EXPECT_EQ(s.inUse, 1);
  EXPECT_EQ(s.pAviFile, nullptr);
}
