// Pins, connections, intelligent connect, Render and AddSourceFilter.
#include "graph_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Builds small filter graphs and checks how pins connect, which filters the graph adds by itself,
// what is left after a failure and in what order state changes arrive. The test filters supply the
// hard cases: a sink for audio only, a transform that can follow itself, a coded type that needs
// two filters, a source found by a file's first bytes, and filters that write a journal. Looper,
// TaggedFileSource and CodedDecoder are registered by global objects, so graphs in all the tests
// can pick them; the others are made by hand. Looper::created and g_journal carry over from test
// to test.
constexpr REFERENCE_TIME kFrame = 400000;

// A renderer that takes only audio: nothing video can reach it.
inline constexpr CLSID CLSID_AudioSink = {0x7E57F117, 0x0101, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x02}};
class AudioSink : public RendererFilter {
 public:
  AudioSink() : RendererFilter(CLSID_AudioSink) {}
  HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) override {
    return type.majortype == MEDIATYPE_Audio ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT RenderSample(IMediaSample*) override { return S_OK; }
};

// A transform that turns YUY2 into YUY2: intelligent connect could chain it
// for ever if its depth were not bounded.
inline constexpr CLSID CLSID_Looper = {0x7E57F117, 0x0102, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x03}};
// The type is the same on both sides, so its output fits the input of another Looper. Creation is
// counted in the constructor, which catches those the graph tries and throws away.
class Looper : public InPlaceTransformFilter {
 public:
  Looper() : InPlaceTransformFilter(CLSID_Looper) { ++created; }
  HRESULT CheckInputType(const AM_MEDIA_TYPE& type) override {
    return type.subtype == MEDIASUBTYPE_YUY2 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // It is not reset, so a test that expects 0 has to run before one that makes the graph try
  // loopers.
  static inline int created = 0;

 protected:
  HRESULT TransformInPlace(IMediaSample*) override { return S_OK; }
};

// Two registrations work together: this one lets the class be created from its CLSID, and the
// entry below makes it a candidate, with its merit and input types.
PlatformClassRegistration g_looperClass(CLSID_Looper, CreateComInstance<Looper>);
constexpr REGPINTYPES kYuy2[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2}};
// Below the colour space converter, so that a working connection never uses it.
FilterRegistrationEntry g_looper({CLSID_Looper, u"Looper", MERIT_UNLIKELY, FilterRole::Transform, kYuy2, 1, nullptr});

// A file source that takes files beginning with "TPAT".
inline constexpr CLSID CLSID_TaggedFileSource = {0x7E57F117, 0x0103, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x04}};
// It has no pins and reads nothing; Load keeps the path so that the test can see which file it was
// given.
class TaggedFileSource : public WithInterfaces<BaseFilter, IFileSourceFilter> {
 public:
  TaggedFileSource() : WithInterfaces(CLSID_TaggedFileSource) {}
  HRESULT Load(LPCWSTR fileName, const AM_MEDIA_TYPE*) override {
    loaded = fileName;
    return S_OK;
  }
  HRESULT GetCurFile(LPWSTR*, AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  std::u16string loaded;
};
PlatformClassRegistration g_taggedClass(CLSID_TaggedFileSource, CreateComInstance<TaggedFileSource>);
bool ProbeTagged(LPCWSTR, const BYTE* head, size_t length) {
  // The length is tested first, so a file shorter than four bytes is turned down without being
  // compared.
  return length >= 4 && std::memcmp(head, "TPAT", 4) == 0;
}
FilterRegistrationEntry g_tagged({CLSID_TaggedFileSource, u"Tagged Source", MERIT_NORMAL, FilterRole::Source, nullptr,
                                  0, ProbeTagged});

// Filters that note their state changes in one journal.
std::vector<std::string> g_journal;

inline constexpr CLSID CLSID_JournalSink = {0x7E57F117, 0x0104, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x07}};
// Takes all types, so it can sit behind the transform or stay unconnected. The note is written
// before the base class acts, so the journal shows the order of the graph's calls and not of their
// completion.
class JournalSink : public RendererFilter {
 public:
  JournalSink() : RendererFilter(CLSID_JournalSink) {}
  HRESULT CheckMediaType(const AM_MEDIA_TYPE&) override { return S_OK; }
  HRESULT RenderSample(IMediaSample*) override { return S_OK; }
  HRESULT Pause() override {
    g_journal.push_back("sink:Pause");
    return RendererFilter::Pause();
  }
  HRESULT Stop() override {
    g_journal.push_back("sink:Stop");
    return RendererFilter::Stop();
  }
};

inline constexpr CLSID CLSID_JournalTransform = {0x7E57F117, 0x0105, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x08}};
// Notes its calls in the same way as JournalSink, in the same journal, which is what makes the
// order between the two visible.
class JournalTransform : public InPlaceTransformFilter {
 public:
  JournalTransform() : InPlaceTransformFilter(CLSID_JournalTransform) {}
  HRESULT CheckInputType(const AM_MEDIA_TYPE&) override { return S_OK; }
  HRESULT Pause() override {
    g_journal.push_back("transform:Pause");
    return InPlaceTransformFilter::Pause();
  }
  HRESULT Stop() override {
    g_journal.push_back("transform:Stop");
    return InPlaceTransformFilter::Stop();
  }

 protected:
  HRESULT TransformInPlace(IMediaSample*) override { return S_OK; }
};

// A coded type that only a registered "decoder" turns into YUY2, so that a
// connection to the Video Breakout filter needs two inserted filters.
constexpr GUID kCoded = FourccGuid(mmioFOURCC('T', 'E', 'S', 'T'));

// A 64 by 48 picture with two bytes a pixel, 6144 in all. The coded type uses the same size, as
// only the connection is tested and no data of that type is made.
VIDEOINFOHEADER SmallFormat(DWORD fourcc, WORD bits) {
  VIDEOINFOHEADER format = {};
  format.AvgTimePerFrame = kFrame;
  format.bmiHeader = {sizeof(BITMAPINFOHEADER), 64, 48, 1, bits, fourcc, 64u * 48 * 2, 0, 0, 0, 0};
  return format;
}

inline constexpr CLSID CLSID_CodedSource = {0x7E57F117, 0x0106, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x09}};
class CodedStream : public SourceStream {
 public:
  explicit CodedStream(BaseFilter* filter) : SourceStream(filter, u"Out") {}
  HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) override {
    return type.subtype == kCoded ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  std::vector<MediaType> ProposedTypes() override {
    return {MediaType(MEDIATYPE_Video, kCoded, SmallFormat(mmioFOURCC('T', 'E', 'S', 'T'), 16))};
  }

 protected:
  void OnNewSegment(const Segment&) override {}
  // The tests connect this source but do not run it, so there is no picture to fill; S_FALSE ends
  // the stream.
  HRESULT FillBuffer(IMediaSample*) override { return S_FALSE; }
};
class CodedSource : public SourceFilter {
 public:
  CodedSource() : SourceFilter(CLSID_CodedSource), stream_(this) { AddStream(&stream_); }
  // Stops in the derived destructor, since stream_ is destroyed right after this body and must not
  // be in use by then.
  ~CodedSource() override { Stop(); }

 private:
  CodedStream stream_;
};

inline constexpr CLSID CLSID_CodedDecoder = {0x7E57F117, 0x0107, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x0A}};
// Its output is YUY2, which the Video Breakout filter does not take, so the converter has to
// follow it.
class CodedDecoder : public TransformFilter {
 public:
  CodedDecoder() : TransformFilter(CLSID_CodedDecoder) {}
  HRESULT CheckInputType(const AM_MEDIA_TYPE& type) override {
    return type.subtype == kCoded ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  std::vector<MediaType> OutputTypes(const AM_MEDIA_TYPE&) override {
    return {MediaType(MEDIATYPE_Video, MEDIASUBTYPE_YUY2, SmallFormat(mmioFOURCC('Y', 'U', 'Y', '2'), 16))};
  }
  HRESULT CheckTransform(const AM_MEDIA_TYPE&, const AM_MEDIA_TYPE& output) override {
    return output.subtype == MEDIASUBTYPE_YUY2 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

 protected:
  HRESULT Transform(IMediaSample*, IMediaSample*) override { return S_OK; }
};
PlatformClassRegistration g_decoderClass(CLSID_CodedDecoder, CreateComInstance<CodedDecoder>);
constexpr REGPINTYPES kCodedTypes[] = {{&MEDIATYPE_Video, &kCoded}};
FilterRegistrationEntry g_decoder({CLSID_CodedDecoder, u"Coded Decoder", MERIT_NORMAL, FilterRole::Transform,
                                   kCodedTypes, 1, nullptr});

// Widens char by char without decoding, so it suits ASCII paths only.
std::u16string Wide(const std::string& text) {
  return std::u16string(text.begin(), text.end());
}

}  // namespace

TEST(ConnectionTest, DirectConnectionIsSeenFromBothPins) {
  TestGraph g;
  IBaseFilter* source = g.Add(CreatePattern(MEDIASUBTYPE_RGB24, 64, 48, kFrame, 10), u"Source");
  IBaseFilter* sink = g.Add(CreateFilter(CLSID_NullRenderer), u"Sink");
  IPin* output = FirstPin(source, PINDIR_OUTPUT);
  IPin* input = FirstPin(sink, PINDIR_INPUT);
  ASSERT_EQ(g.graph->ConnectDirect(output, input, nullptr), S_OK);

  IPin* peer = nullptr;
  ASSERT_EQ(output->ConnectedTo(&peer), S_OK);
  EXPECT_EQ(peer, input);
  // ConnectedTo hands out a counted reference, as does QueryPinInfo below, so the test has to
  // release both.
  peer->Release();
  ASSERT_EQ(input->ConnectedTo(&peer), S_OK);
  EXPECT_EQ(peer, output);
  peer->Release();
  AM_MEDIA_TYPE type = {};
  ASSERT_EQ(input->ConnectionMediaType(&type), S_OK);
  EXPECT_TRUE(type.subtype == MEDIASUBTYPE_RGB24);
  ASSERT_NE(VideoInfoOf(type), nullptr);
  // A row is 64 * 3 = 192 bytes, already a multiple of 4, so the image is 9216 bytes with no
  // padding.
  EXPECT_EQ(VideoInfoOf(type)->bmiHeader.biSizeImage, 64u * 3 * 48);
  FreeMediaType(type);
  PIN_INFO info = {};
  ASSERT_EQ(input->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(info.pFilter, sink);
  EXPECT_EQ(info.dir, PINDIR_INPUT);
  info.pFilter->Release();

  EXPECT_EQ(g.graph->ConnectDirect(output, input, nullptr), VFW_E_ALREADY_CONNECTED);
  // Both pins are still connected here, so this answer shows that the direction is checked before
  // the connection.
  EXPECT_EQ(g.graph->ConnectDirect(input, output, nullptr), VFW_E_INVALID_DIRECTION);
  ASSERT_EQ(g.control->Run(), S_OK);
  EXPECT_EQ(output->Disconnect(), VFW_E_NOT_STOPPED);
  EXPECT_EQ(g.control->Stop(), S_OK);
  // Each pin is disconnected by itself: the input still answers S_OK after the output has let go,
  // and S_FALSE only the second time.
  EXPECT_EQ(output->Disconnect(), S_OK);
  EXPECT_EQ(input->Disconnect(), S_OK);
  EXPECT_EQ(input->Disconnect(), S_FALSE);
  EXPECT_EQ(output->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
  // A failed call must also clear the old pointer that peer still holds.
  EXPECT_EQ(peer, nullptr);
  output->Release();
  input->Release();
}

TEST(ConnectionTest, TransformOutputProposesTypesOnlyOnceItsInputIsConnected) {
  TestGraph g;
  IBaseFilter* source = g.Add(CreatePattern(MEDIASUBTYPE_RGB24, 64, 48, kFrame, 10), u"Source");
  IBaseFilter* breakout = g.Add(CreateFilter(CLSID_VideoBreakout), u"Video Breakout");
  IPin* output = FirstPin(breakout, PINDIR_OUTPUT);
  // Next allocates each type it returns, so it is freed in the loop; the enumerator is fetched
  // anew on each call to see the current state.
  auto countTypes = [](IPin* pin) {
    IEnumMediaTypes* types = nullptr;
    EXPECT_EQ(pin->EnumMediaTypes(&types), S_OK);
    int n = 0;
    AM_MEDIA_TYPE* type = nullptr;
    while (types->Next(1, &type, nullptr) == S_OK) {
      EXPECT_TRUE(type->majortype == MEDIATYPE_Video);
      DeleteMediaType(type);
      ++n;
    }
    types->Release();
    return n;
  };
  EXPECT_EQ(countTypes(output), 0);
  ASSERT_EQ(g.Connect(source, breakout), S_OK);
  EXPECT_EQ(countTypes(output), 1);
  output->Release();
  EXPECT_EQ(FilterNames(g.graph), (std::vector<std::u16string>{u"Source", u"Video Breakout"}))
      << "RGB24 goes straight in";
}

TEST(ConnectionTest, IntelligentConnectInsertsTheColourSpaceConverter) {
  TestGraph g;
  IBaseFilter* source = g.Add(CreatePattern(MEDIASUBTYPE_YUY2, 64, 48, kFrame, 10), u"Source");
  IBaseFilter* breakout = g.Add(CreateFilter(CLSID_VideoBreakout), u"Video Breakout");
  ASSERT_EQ(g.Connect(source, breakout), S_OK);
  // Names come in the order the filters were added, so the inserted converter is last.
  EXPECT_EQ(FilterNames(g.graph),
            (std::vector<std::u16string>{u"Source", u"Video Breakout", u"Color Space Converter"}));
  EXPECT_EQ(Looper::created, 0) << "the converter has the higher merit";
}

TEST(ConnectionTest, IntelligentConnectChainsTransformsWhenOneIsNotEnough) {
  TestGraph g;
  IBaseFilter* source = g.Add(new CodedSource(), u"Source");
  IBaseFilter* breakout = g.Add(CreateFilter(CLSID_VideoBreakout), u"Video Breakout");
  ASSERT_EQ(g.Connect(source, breakout), S_OK);
  EXPECT_EQ(FilterNames(g.graph), (std::vector<std::u16string>{u"Source", u"Video Breakout", u"Coded Decoder",
                                                               u"Color Space Converter"}));
}

TEST(ConnectionTest, FailedIntelligentConnectLeavesNothingBehind) {
  TestGraph g;
  IBaseFilter* source = g.Add(CreatePattern(MEDIASUBTYPE_YUY2, 64, 48, kFrame, 10), u"Source");
  auto* sink = new AudioSink();
  g.Add(sink, u"Audio");
  // Loopers can be chained on YUY2 but never reach audio, so the search has to give up at its
  // depth limit.
  EXPECT_EQ(g.Connect(source, sink), VFW_E_CANNOT_CONNECT);
  EXPECT_GT(Looper::created, 1) << "it tried chains of loopers";
  EXPECT_EQ(FilterNames(g.graph), (std::vector<std::u16string>{u"Source", u"Audio"}));
  IPin* output = FirstPin(source, PINDIR_OUTPUT);
  IPin* peer = nullptr;
  // The source's pin must be free as well, not just the trial filters gone.
  EXPECT_EQ(output->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
  output->Release();
}

TEST(ConnectionTest, ConnectRefusesPinsOutsideTheGraphAlreadyConnectedOrOfTheSameFilter) {
  TestGraph g;
  IBaseFilter* source = g.Add(CreatePattern(MEDIASUBTYPE_RGB24, 64, 48, kFrame, 10), u"Source");
  IBaseFilter* outside = CreateFilter(CLSID_NullRenderer);
  IPin* output = FirstPin(source, PINDIR_OUTPUT);
  IPin* input = FirstPin(outside, PINDIR_INPUT);
  EXPECT_EQ(g.graph->Connect(output, input), VFW_E_NOT_IN_GRAPH);
  input->Release();
  // The test made this filter and did not hand it to the graph, so it releases its own reference.
  outside->Release();

  IBaseFilter* sink = g.Add(CreateFilter(CLSID_NullRenderer), u"Sink");
  ASSERT_EQ(g.Connect(source, sink), S_OK);
  IBaseFilter* second = g.Add(CreateFilter(CLSID_NullRenderer), u"Second");
  input = FirstPin(second, PINDIR_INPUT);
  EXPECT_EQ(g.graph->Connect(output, input), VFW_E_ALREADY_CONNECTED);
  input->Release();
  output->Release();

  IBaseFilter* converter = g.Add(CreateFilter(CLSID_Colour), u"Converter");
  output = FirstPin(converter, PINDIR_OUTPUT);
  input = FirstPin(converter, PINDIR_INPUT);
  EXPECT_EQ(g.graph->ConnectDirect(output, input, nullptr), VFW_E_CANNOT_CONNECT) << "its own input";
  input->Release();
  output->Release();
}

TEST(ConnectionTest, RemovingAFilterDisconnectsItsPeers) {
  TestGraph g;
  IBaseFilter* source = g.Add(CreatePattern(MEDIASUBTYPE_RGB24, 64, 48, kFrame, 10), u"Source");
  IBaseFilter* sink = g.Add(CreateFilter(CLSID_NullRenderer), u"Sink");
  ASSERT_EQ(g.Connect(source, sink), S_OK);
  ASSERT_EQ(g.control->Run(), S_OK);
  EXPECT_EQ(g.graph->RemoveFilter(sink), VFW_E_NOT_STOPPED);
  ASSERT_EQ(g.control->Stop(), S_OK);
  // The extra reference keeps the object alive past RemoveFilter, so that the last Release can
  // report the count: 0 means that graph and peer pin have let go.
  sink->AddRef();
  ASSERT_EQ(g.graph->RemoveFilter(sink), S_OK);
  IPin* output = FirstPin(source, PINDIR_OUTPUT);
  IPin* peer = nullptr;
  EXPECT_EQ(output->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
  output->Release();
  EXPECT_EQ(sink->Release(), 0u) << "nothing else holds the removed filter";
}

TEST(ConnectionTest, RenderEndsTheChainInTheNullRenderer) {
  TestGraph g;
  IBaseFilter* source = g.Add(CreatePattern(MEDIASUBTYPE_YUY2, 64, 48, kFrame, 10), u"Source");
  IPin* output = FirstPin(source, PINDIR_OUTPUT);
  ASSERT_EQ(g.graph->Render(output), S_OK);
  output->Release();
  EXPECT_EQ(FilterNames(g.graph), (std::vector<std::u16string>{u"Source", u"Null Renderer"}));
}

TEST(ConnectionTest, AddSourceFilterPicksTheSourceThatTakesTheFile) {
  TestGraph g;
  // The process id keeps runs at the same time out of each other's files.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("dshow_source_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string tagged = (dir / "clip.tpat").string();
  const std::string other = (dir / "clip.bin").string();
  // The unnamed streams are destroyed at the end of the statement, so the files are written and
  // closed before the graph reads them.
  std::ofstream(tagged) << "TPAT and the rest";
  std::ofstream(other) << "RIFF....";

  IBaseFilter* filter = nullptr;
  const std::u16string path = Wide(tagged);
  ASSERT_EQ(g.graph->AddSourceFilter(path.c_str(), path.c_str(), &filter), S_OK);
  ASSERT_NE(filter, nullptr);
  // The cast relies on the probe having picked TaggedFileSource, which it does by the four bytes
  // at the start and not by the extension.
  EXPECT_EQ(static_cast<TaggedFileSource*>(filter)->loaded, path);
  EXPECT_EQ(FilterNames(g.graph), (std::vector<std::u16string>{path})) << "added under the name given";
  filter->Release();

  EXPECT_EQ(g.graph->AddSourceFilter(Wide(other).c_str(), nullptr, &filter), VFW_E_UNSUPPORTED_STREAM);
  EXPECT_EQ(filter, nullptr);
  // A file that cannot be opened is told apart from one that no source takes.
  EXPECT_EQ(g.graph->AddSourceFilter(Wide((dir / "missing.tpat").string()).c_str(), nullptr, &filter),
            HRESULT_FILE_NOT_FOUND);
  EXPECT_EQ(FilterNames(g.graph).size(), 1u);
  std::filesystem::remove_all(dir);
}

TEST(ConnectionTest, StateChangesReachDownstreamFiltersFirst) {
  TestGraph g;
  // Added sink first, source last: the newest-first order would be wrong.
  auto* sink = new JournalSink();
  g.Add(sink, u"Sink");
  auto* standalone = new JournalSink();
  g.Add(standalone, u"Standalone");
  auto* transform = new JournalTransform();
  g.Add(transform, u"Transform");
  IBaseFilter* source = g.Add(CreatePattern(MEDIASUBTYPE_RGB24, 64, 48, kFrame, 10), u"Source");
  ASSERT_TRUE(FAILED(g.Connect(transform, sink))) << "its output has no type before its input";
  ASSERT_EQ(g.Connect(source, transform), S_OK);
  ASSERT_EQ(g.Connect(transform, sink), S_OK);
  // The journal is global, so notes made before this point must not count.
  g_journal.clear();
  ASSERT_EQ(g.control->Pause(), S_OK);
  ASSERT_EQ(g.control->Stop(), S_OK);
  // The standalone sink, newer than the chain's sink, comes first among the
  // filters with nothing downstream; then each filter before its upstream.
  EXPECT_EQ(g_journal, (std::vector<std::string>{"sink:Pause", "sink:Pause", "transform:Pause", "sink:Stop",
                                                 "sink:Stop", "transform:Stop"}));
}
