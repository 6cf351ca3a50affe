/*
 * Checks the pin search, the add-and-connect helper and the next-filter lookup built on graphutil.
 * Stub filters supply pins with chosen media types and injected failures, while graphs with a
 * pattern source and the breakout filter show real connections. A check usually covers the
 * returned code, the out pointer and the exact debug text held in the capture, because the helpers
 * report some failures through that text. Several tests also compare a filter's reference count
 * before and after a call, which exposes a leaked pin or enumerator.
 */
#include "graphutil/pin_utils.h"

#include "graph_fixture.h"
#include "stub_filter.h"
#include "support/dbg_capture.h"

#include <gtest/gtest.h>

namespace {

// A major type that is neither video nor stream. Paired with the Avi subtype below, it shows that
// a container subtype counts only under MEDIATYPE_Stream.
constexpr GUID kInterleaved = {0x73766169, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

class PinUtilsTest : public ::testing::Test {
 protected:
  // COM has to be up before a test creates filters or graphs, and a test must release them before
  // TearDown closes it.
  void SetUp() override { CoInitialize(nullptr); }
  void TearDown() override { CoUninitialize(); }
  // Text accumulates until Clear, so a test that provokes several messages clears between them to
  // compare one at a time.
  DbgCapture capture;
};

}  // namespace

TEST_F(PinUtilsTest, VideoIsAnyVideoTypeOrAVideoContainerStream) {
  struct Row {
    const GUID* major;
    const GUID* sub;
    int video;
  };
  // Under the video major type any subtype passes, even GUID_NULL; under the stream type the
  // subtype decides, so WAVE and GUID_NULL fail.
  const Row rows[] = {
      {&MEDIATYPE_Video, &GUID_NULL, 1},
      {&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2, 1},
      {&MEDIATYPE_Stream, &MEDIASUBTYPE_Avi, 1},
      {&MEDIATYPE_Stream, &MEDIASUBTYPE_Asf, 1},
      {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG1Video, 1},
      {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG1VideoCD, 1},
      {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG1System, 1},
      {&MEDIATYPE_Stream, &MEDIASUBTYPE_DssVideo, 1},
      {&MEDIATYPE_Stream, &MEDIASUBTYPE_WAVE, 0},
      {&MEDIATYPE_Stream, &GUID_NULL, 0},
      {&MEDIATYPE_Audio, &MEDIASUBTYPE_Avi, 0},
      {&kInterleaved, &MEDIASUBTYPE_Avi, 0},
  };
  for (const Row& row : rows) {
    const MediaType type = TypeOf(*row.major, *row.sub);
    // The pointer difference prints the index of the failing row, which works because the loop
    // binds row by reference into the array.
    EXPECT_EQ(IsVideoMediaType(&type.get()), row.video) << &row - rows;
  }
}

TEST_F(PinUtilsTest, OutputSearchSkipsPinsWithoutVideoAndFindsTheNextOne) {
  auto* filter = new StubFilter();
  filter->AddInput();
  filter->AddOutput({TypeOf(MEDIATYPE_Audio, GUID_NULL)});
  filter->AddOutput({});  // no types at all
  // The wanted pin proposes audio first and Avi second, so the search must read past the first
  // type of a pin before rejecting it.
  StubOutputPin* video = filter->AddOutput({TypeOf(MEDIATYPE_Audio, GUID_NULL), TypeOf(MEDIATYPE_Stream, MEDIASUBTYPE_Avi)});
  // Taken once all pins exist, so that later differences come from the search alone.
  const ULONG references = filter->References();
  IPin* pin = nullptr;
  ASSERT_EQ(GetFilterPin(filter, PINDIR_OUTPUT, &pin), S_OK);
  EXPECT_EQ(pin, static_cast<IPin*>(video));
  // The search hands out a referenced pin; the count matches the baseline only after this release.
  pin->Release();
  EXPECT_EQ(filter->References(), references) << "every pin and enumerator was released";
  EXPECT_EQ(capture.Text(), "");
  filter->Release();
}

TEST_F(PinUtilsTest, OutputSearchFailsWhenNoPinProposesVideo) {
  struct Case {
    const char* name;
    std::vector<std::vector<MediaType>> outputs;
  };
  const Case cases[] = {
      {"no pins", {}},
      {"audio only", {{TypeOf(MEDIATYPE_Audio, GUID_NULL)}, {TypeOf(MEDIATYPE_Audio, MEDIASUBTYPE_WAVE)}}},
      {"wave stream", {{TypeOf(MEDIATYPE_Stream, MEDIASUBTYPE_WAVE)}}},
  };
  for (const Case& c : cases) {
    auto* filter = new StubFilter();
    // Every case has an input pin, so "no pins" means no output pins, and the search must not fall
    // back on the wrong direction.
    filter->AddInput();
    for (const auto& types : c.outputs) filter->AddOutput(types);
    const ULONG references = filter->References();
    // A non-null start value makes the null check below prove that a failed search clears the out
    // pointer.
    IPin* pin = reinterpret_cast<IPin*>(1);
    EXPECT_EQ(GetFilterPin(filter, PINDIR_OUTPUT, &pin), E_FAIL) << c.name;
    EXPECT_EQ(pin, nullptr);
    EXPECT_EQ(filter->References(), references) << c.name;
    filter->Release();
  }
  EXPECT_EQ(capture.Text(), "");
}

TEST_F(PinUtilsTest, PinSearchReportsFailuresOfThePins) {
  auto* filter = new StubFilter();
  StubOutputPin* output = filter->AddOutput({TypeOf(MEDIATYPE_Video, GUID_NULL)});
  IPin* pin = nullptr;
  EXPECT_EQ(GetFilterPin(nullptr, PINDIR_OUTPUT, &pin), E_POINTER);
  EXPECT_EQ(GetFilterPin(filter, PINDIR_OUTPUT, nullptr), E_POINTER);

  // The filter's own error comes back unchanged, not turned into the E_FAIL of a search that found
  // nothing.
  filter->pinsFailure = E_OUTOFMEMORY;
  EXPECT_EQ(GetFilterPin(filter, PINDIR_OUTPUT, &pin), E_OUTOFMEMORY);
  EXPECT_EQ(capture.Text(), "") << "no message when the filter lists no pins";
  filter->pinsFailure = S_OK;

  // A pin whose types can't be listed ends the search with that error; it is not skipped like a
  // pin without video.
  output->typesFailure = E_UNEXPECTED;
  EXPECT_EQ(GetFilterPin(filter, PINDIR_OUTPUT, &pin), E_UNEXPECTED);
  EXPECT_EQ(capture.Text(), " Failed to get pin media type enumerator (0x8000ffff)\n");
  output->typesFailure = S_OK;

  capture.Clear();
  const ULONG references = filter->References();
  output->directionFailure = E_FAIL;
  EXPECT_EQ(GetFilterPin(filter, PINDIR_INPUT, &pin), E_FAIL);
  EXPECT_EQ(pin, nullptr);
  EXPECT_EQ(capture.Text(), "Failed to query pin direction (0x80004005)\n");
  EXPECT_EQ(filter->References(), references);
  filter->Release();
}

TEST_F(PinUtilsTest, AddAndConnectFilterJoinsAndConnects) {
  TestGraph g;
  IBaseFilter* source = g.Add(CreatePattern(MEDIASUBTYPE_RGB24, 64, 48, 400000, 10), u"Video Source");
  IBaseFilter* breakout = CreateFilter(CLSID_VideoBreakout);
  ASSERT_EQ(AddAndConnectFilter(g.graph, source, breakout, u"Video Breakout"), 1);
  EXPECT_EQ(capture.Text(), "");
  IBaseFilter* next = nullptr;
  ASSERT_EQ(GetNextFilter(source, &next), 1);
  EXPECT_EQ(next, breakout);
  next->Release();
  // Released before the names are read, so the breakout filter can still be listed only if the
  // graph holds it.
  breakout->Release();
  EXPECT_EQ(FilterNames(g.graph), (std::vector<std::u16string>{u"Video Source", u"Video Breakout"}))
      << "the graph holds its own reference";
}

// The cases follow the steps of the helper: adding the filter, finding the old filter's output,
// finding the new filter's input, connecting. The result is 0 each time, so only the message tells
// which step failed.
TEST_F(PinUtilsTest, AddAndConnectFilterReportsEachFailure) {
  TestGraph g;
  IBaseFilter* source = g.Add(CreatePattern(MEDIASUBTYPE_RGB24, 64, 48, 400000, 10), u"Video Source");

  // Already in the graph: the add is refused.
  EXPECT_EQ(AddAndConnectFilter(g.graph, source, source, u"Again"), 0);
  EXPECT_EQ(capture.Text(), "Failed to add new filter (Again) to graph (80070057)\n");

  capture.Clear();
  auto* audio = new StubFilter();
  audio->AddOutput({TypeOf(MEDIATYPE_Audio, GUID_NULL)});
  g.Add(audio, u"Audio");
  IBaseFilter* sink = CreateFilter(CLSID_NullRenderer);
  EXPECT_EQ(AddAndConnectFilter(g.graph, audio, sink, u"Sink"), 0);
  EXPECT_EQ(capture.Text(), "Failed to get output pin for old filter (80004005)\n");
  sink->Release();

  capture.Clear();
  // Having no pins at all, this filter fails at the input search, after the source's video output
  // has been found.
  auto* pinless = new StubFilter();
  EXPECT_EQ(AddAndConnectFilter(g.graph, source, pinless, u"Pinless"), 0);
  EXPECT_EQ(capture.Text(), "Failed to get input pin for new filter (80004005)\n");
  pinless->Release();

  // The first input pin is taken even when it is connected; the connect then fails.
  capture.Clear();
  auto* feeder = new StubFilter();
  StubOutputPin* out = feeder->AddOutput({TypeOf(MEDIATYPE_Video, GUID_NULL)});
  auto* taken = new StubFilter();
  StubInputPin* in = taken->AddInput();
  // Connects the stubs directly, outside the graph, so the input is occupied before the helper
  // sees it.
  ASSERT_EQ(out->Connect(in, nullptr), S_OK);
  IPin* input = nullptr;
  ASSERT_EQ(GetFilterPin(taken, PINDIR_INPUT, &input), S_OK);
  EXPECT_EQ(input, static_cast<IPin*>(in));
  input->Release();
  EXPECT_EQ(AddAndConnectFilter(g.graph, source, taken, u"Connected"), 0);
  EXPECT_EQ(capture.Text(), "Failed to connect source filters (80040204)\n");
  EXPECT_EQ(FilterNames(g.graph).back(), u"Connected") << "the filter stays in the graph";
  // Disconnect breaks only its own side of a connection, so both pins are told before the filters
  // are released.
  out->Disconnect();
  in->Disconnect();
  feeder->Release();
  taken->Release();
}

TEST_F(PinUtilsTest, GetNextFilterNamesTheTransformThatConnectInserted) {
  TestGraph g;
  // With YUY2 instead of the RGB24 used above, the connection runs through a converter. The helper
  // still returns 1, and the lookup gives the immediate neighbour: source to converter, then
  // converter to breakout.
  IBaseFilter* source = g.Add(CreatePattern(MEDIASUBTYPE_YUY2, 64, 48, 400000, 10), u"Video Source");
  IBaseFilter* breakout = CreateFilter(CLSID_VideoBreakout);
  ASSERT_EQ(AddAndConnectFilter(g.graph, source, breakout, u"Video Breakout"), 1);
  IBaseFilter* next = nullptr;
  ASSERT_EQ(GetNextFilter(source, &next), 1);
  EXPECT_EQ(NameOf(next), u"Color Space Converter");
  IBaseFilter* after = nullptr;
  ASSERT_EQ(GetNextFilter(next, &after), 1);
  EXPECT_EQ(after, breakout);
  after->Release();
  next->Release();
  breakout->Release();
  EXPECT_EQ(capture.Text(), "");
}

TEST_F(PinUtilsTest, GetNextFilterFailsWithoutAConnectedVideoOutput) {
  // A recognisable non-null value tells "left alone" from "cleared": a null filter leaves it,
  // while the audio-only filter below sets it to null.
  IBaseFilter* next = reinterpret_cast<IBaseFilter*>(1);
  EXPECT_EQ(GetNextFilter(nullptr, &next), 0);
  EXPECT_EQ(next, reinterpret_cast<IBaseFilter*>(1)) << "untouched for a null argument";

  auto* audio = new StubFilter();
  audio->AddOutput({TypeOf(MEDIATYPE_Audio, GUID_NULL)});
  EXPECT_EQ(GetNextFilter(audio, &next), 0);
  EXPECT_EQ(next, nullptr);
  EXPECT_EQ(capture.Text(), "");
  EXPECT_EQ(GetNextFilter(audio, nullptr), 0);

  auto* video = new StubFilter();
  // Here a video output exists but has no peer, which is logged; the audio-only filter, with no
  // such pin, failed silently.
  video->AddOutput({TypeOf(MEDIATYPE_Video, GUID_NULL)});
  const ULONG references = video->References();
  EXPECT_EQ(GetNextFilter(video, &next), 0);
  EXPECT_EQ(next, nullptr);
  EXPECT_EQ(capture.Text(), "GetNextFilter: Failed to find connected pin (0x80040209)\n");
  EXPECT_EQ(video->References(), references);
  audio->Release();
  video->Release();
}
