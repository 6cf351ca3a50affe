// The graph manager's seeking, position and rate.
#include "graph/video_graph.h"

#include "graph_fixture.h"
#include "support/dbg_capture.h"

#include <gtest/gtest.h>

namespace {

// Media seeking with set capabilities and results.
class FakeSeeking : public ComObject<IMediaSeeking> {
 public:
  DWORD capabilities = 0;
  HRESULT positionsResult = S_OK;
  HRESULT setResult = S_OK;
  HRESULT currentResult = S_OK;

  HRESULT GetCapabilities(DWORD* c) override {
    *c = capabilities;
    return S_OK;
  }
  // Narrows the caller's mask to the bits this fake has: S_OK if all of them were there, S_FALSE
  // if some were, E_FAIL if none. Asking for forwards and absolute with just forwards set leaves
  // the forwards bit and gives S_FALSE.
  HRESULT CheckCapabilities(DWORD* c) override {
    const DWORD asked = *c;
    *c &= capabilities;
    return *c == asked ? S_OK : *c ? S_FALSE : E_FAIL;
  }
  HRESULT IsFormatSupported(const GUID*) override { return S_OK; }
  HRESULT QueryPreferredFormat(GUID*) override { return S_OK; }
  HRESULT GetTimeFormat(GUID*) override { return S_OK; }
  HRESULT IsUsingTimeFormat(const GUID*) override { return S_OK; }
  HRESULT SetTimeFormat(const GUID*) override { return S_OK; }
  HRESULT GetDuration(LONGLONG*) override { return S_OK; }
  HRESULT GetStopPosition(LONGLONG*) override { return S_OK; }
  // Writes 12 even when the result is a failure, so a caller that hands on the value of a failed
  // call is caught.
  HRESULT GetCurrentPosition(LONGLONG* p) override {
    *p = 12;
    return currentResult;
  }
  HRESULT ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) override { return S_OK; }
  // Ignores its arguments; setResult alone decides, so nothing here records a position.
  HRESULT SetPositions(LONGLONG*, DWORD, LONGLONG*, DWORD) override { return setResult; }
  HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override {
    *current = 0;
    *stop = 0;
    return positionsResult;
  }
  HRESULT GetAvailable(LONGLONG*, LONGLONG*) override { return S_OK; }
  HRESULT SetRate(double) override { return S_OK; }
  HRESULT GetRate(double*) override { return S_OK; }
  HRESULT GetPreroll(LONGLONG*) override { return S_OK; }
};

class SeekingTest : public ::testing::Test {
 protected:
  void SetUp() override { CoInitialize(nullptr); }
  void TearDown() override { CoUninitialize(); }

  // A graph manager whose graph holds a 100-frame test pattern chain, with
  // the graph's seeking in frame units as a file stream leaves it.
  void BuildSeekableGraph(VideoGraph& manager) {
    // ASSERT macros return from the enclosing function, so this helper returns void and fills a
    // manager passed by reference. A failed one ends the helper, not the test that called it.
    ASSERT_EQ(manager.Create(), 1);
    IBaseFilter* source = CreatePattern(MEDIASUBTYPE_RGB24, 64, 48, 400000, 100);
    IBaseFilter* sink = CreateFilter(CLSID_NullRenderer);
    manager.pGraph->AddFilter(source, u"Source");
    manager.pGraph->AddFilter(sink, u"Sink");
    IPin* out = FirstPin(source, PINDIR_OUTPUT);
    IPin* in = FirstPin(sink, PINDIR_INPUT);
    ASSERT_EQ(manager.pGraph->Connect(out, in), S_OK);
    // The graph holds its own references to the filters added, so the local ones can go once the
    // pins are connected.
    out->Release();
    in->Release();
    source->Release();
    sink->Release();
    // Create alone leaves pMediaSeeking empty, as the first test relies on, so the interface is
    // fetched straight from the graph.
    ASSERT_EQ(manager.pGraph->QueryInterface(IID_IMediaSeeking, manager.pMediaSeeking.put_void()),
              S_OK);
    ASSERT_EQ(manager.SetTimeFormat(&TIME_FORMAT_FRAME), 1);
  }

  DbgCapture capture;
};

}  // namespace

TEST_F(SeekingTest, WithoutMediaSeekingEverythingFailsQuietlyButTheDump) {
  VideoGraph manager;
  ASSERT_EQ(manager.Create(), 1);
  // Starts at 5 so that the -1 below shows the failing call wrote to its output.
  __int64 position = 5;
  EXPECT_EQ(manager.GetCurrentPosition(&position), 0);
  EXPECT_EQ(position, -1);
  EXPECT_EQ(manager.SetTimeFormat(&TIME_FORMAT_FRAME), 0);
  EXPECT_EQ(manager.SetRate(2.0), 0);
  position = 3;
  EXPECT_EQ(manager.SetPosition(&position), 0);
  // Checked before the dump, because the four calls above must log nothing while the dump does
  // write a line.
  EXPECT_EQ(capture.Text(), "");
  manager.DumpSeekingCaps();
  EXPECT_EQ(capture.Text(), "Can't dump seeking caps -- we don't have an IMediaSeeking interface\n");
}

TEST_F(SeekingTest, DumpReportsFiveCapabilitiesInOrder) {
  VideoGraph manager;
  BuildSeekableGraph(manager);
  capture.Clear();
  manager.DumpSeekingCaps();
  EXPECT_EQ(capture.Text(),
            "Can seek backwards? Yes\nCan seek forwards? Yes\nCan seek absolute? Yes\n"
            "Can get current position? Yes\nCan get duration? Yes\n");

  auto* fake = new FakeSeeking();
  // Two bits of the five are set, so each line has to follow its own bit: forwards and duration
  // turn to Yes, the other three to No.
  fake->capabilities = AM_SEEKING_CanSeekForwards | AM_SEEKING_CanGetDuration;
  manager.pMediaSeeking = ComPtr<IMediaSeeking>(fake);
  capture.Clear();
  manager.DumpSeekingCaps();
  EXPECT_EQ(capture.Text(),
            "Can seek backwards? No\nCan seek forwards? Yes\nCan seek absolute? No\n"
            "Can get current position? No\nCan get duration? Yes\n");
}

TEST_F(SeekingTest, SetPositionMovesTheCurrentPositionAndKeepsTheStop) {
  VideoGraph manager;
  BuildSeekableGraph(manager);
  // A stop of 80 differs from both the target 50 and the pattern's length of 100, so a SetPosition
  // that moved the stop would show.
  LONGLONG stop = 80;
  ASSERT_EQ(manager.pMediaSeeking->SetPositions(nullptr, AM_SEEKING_NoPositioning, &stop,
                                                AM_SEEKING_AbsolutePositioning),
            S_OK);
  const __int64 target = 50;
  ASSERT_EQ(manager.SetPosition(&target), 1);
  // Both start at -1 so that the 50 and 80 can come only from the graph.
  LONGLONG current = -1;
  stop = -1;
  ASSERT_EQ(manager.pMediaSeeking->GetPositions(&current, &stop), S_OK);
  EXPECT_EQ(current, 50);
  EXPECT_EQ(stop, 80) << "the stop position in force before the call";
  __int64 position = -1;
  EXPECT_EQ(manager.GetCurrentPosition(&position), 1);
  EXPECT_EQ(position, 50);
  // The capture was not cleared in this test, so the empty text covers building the graph as well
  // as moving the position.
  EXPECT_EQ(capture.Text(), "");
}

TEST_F(SeekingTest, RefusalsAreLoggedWithTheirCode) {
  VideoGraph manager;
  BuildSeekableGraph(manager);
  capture.Clear();
  // This chain refuses byte units with E_INVALIDARG, the 0x80070057 in the log line.
  EXPECT_EQ(manager.SetTimeFormat(&TIME_FORMAT_BYTE), 0);
  EXPECT_EQ(capture.Text(), "Failed to set time format (0x80070057)\n");
  // Starts as GUID_NULL, so the match with the frame format has to come from what GetTimeFormat
  // writes.
  GUID format = GUID_NULL;
  manager.pMediaSeeking->GetTimeFormat(&format);
  EXPECT_TRUE(format == TIME_FORMAT_FRAME) << "the time format in force stays";

  capture.Clear();
  EXPECT_EQ(manager.SetRate(-1.0), 0);
  EXPECT_EQ(capture.Text(), "Failed to set playback rate (0x80070057)\n");
  // An ordinary rate is still accepted after the refused one.
  EXPECT_EQ(manager.SetRate(4.0), 1);

  // The plain pointer is kept so that the results can be changed between calls while the manager
  // holds the fake.
  auto* fake = new FakeSeeking();
  manager.pMediaSeeking = ComPtr<IMediaSeeking>(fake);
  struct Case {
    DWORD capabilities;
    HRESULT currentResult;
    const char* message;
  };
  // The first row's call would return S_OK, so its failure has to come from the capability check,
  // and its message carries no code. The second row has the capability and fails in the call
  // itself, with E_FAIL as 0x80004005.
  const Case cases[] = {
      {AM_SEEKING_CanSeekAbsolute, S_OK, "unable to get position (capability not present)\n"},
      {AM_SEEKING_CanGetCurrentPos, E_FAIL, "Failed to get current position (0x80004005)\n"},
  };
  for (const Case& c : cases) {
    capture.Clear();
    fake->capabilities = c.capabilities;
    fake->currentResult = c.currentResult;
    // 7 is neither the expected -1 nor the 12 the fake writes.
    __int64 position = 7;
    EXPECT_EQ(manager.GetCurrentPosition(&position), 0);
    EXPECT_EQ(position, -1);
    EXPECT_EQ(capture.Text(), c.message);
  }

  const __int64 target = 50;
  capture.Clear();
  // SetPosition reads the stop position before it sets anything. setResult is still S_OK here, so
  // the 0 comes from that read, and E_NOTIMPL is logged as 0x80004001.
  fake->positionsResult = E_NOTIMPL;
  EXPECT_EQ(manager.SetPosition(&target), 0);
  EXPECT_EQ(capture.Text(), "Failed to get stop position for SetPosition (0x80004001)\n");
  capture.Clear();
  // The read has to succeed again for the call to get as far as setting the position, which now
  // fails with E_INVALIDARG.
  fake->positionsResult = S_OK;
  fake->setResult = E_INVALIDARG;
  EXPECT_EQ(manager.SetPosition(&target), 0);
  EXPECT_EQ(capture.Text(), "Failed to set position (0x80070057)\n");
}

TEST_F(SeekingTest, ResetTakesTheMediaSeekingAway) {
  VideoGraph manager;
  BuildSeekableGraph(manager);
  // After Reset the manager answers like one that never had media seeking: 0, with -1 as the
  // position.
  ASSERT_EQ(manager.Reset(), 1);
  EXPECT_EQ(manager.pMediaSeeking, nullptr);
  __int64 position = 0;
  EXPECT_EQ(manager.GetCurrentPosition(&position), 0);
  EXPECT_EQ(position, -1);
}
