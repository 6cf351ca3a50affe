/*
 * Builds small filter graphs for the tests and records the frames that pass through them.
 * TestGraph readies COM before it creates the graph, so filters are made after it. CreateFilter
 * and CreatePattern return a filter with one reference, which Add turns over to the graph; the
 * pointer Add returns is then only borrowed. BreakoutChain links source, breakout and null
 * renderer and binds FrameRecorder::Callback, which fills mutex-guarded lists that the test
 * threads read and wait on. That recorder is shared by the whole process, so each chain clears its
 * lists when it is built.
 */
#include "graph_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

IBaseFilter* CreateFilter(const CLSID& clsid) {
  IBaseFilter* filter = nullptr;
  // EXPECT only records a failure and goes on, so a class that cannot be created yields null here.
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, 3, IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
  return filter;
}

IPin* FirstPin(IBaseFilter* filter, PIN_DIRECTION direction) {
  IEnumPins* pins = nullptr;
  if (FAILED(filter->EnumPins(&pins))) return nullptr;
  IPin* pin = nullptr;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION own;
    pin->QueryDirection(&own);
    // The matching pin leaves the loop with the reference Next gave it, which passes to the
    // caller; pins of the other direction are released.
    if (own == direction) break;
    SafeRelease(pin);
  }
  pins->Release();
  return pin;
}

std::u16string NameOf(IBaseFilter* filter) {
  FILTER_INFO info = {};
  filter->QueryFilterInfo(&info);
  // QueryFilterInfo adds a reference to the graph it reports, which would keep the graph alive if
  // it were not dropped here.
  SafeRelease(info.pGraph);
  return info.achName;
}

std::vector<std::u16string> FilterNames(IFilterGraph* graph) {
  std::vector<std::u16string> names;
  IEnumFilters* filters = nullptr;
  graph->EnumFilters(&filters);
  IBaseFilter* filter = nullptr;
  while (filters->Next(1, &filter, nullptr) == S_OK) {
    names.push_back(NameOf(filter));
    filter->Release();
  }
  filters->Release();
  return names;
}

IBaseFilter* CreatePattern(const GUID& subtype, LONG width, LONG height, REFERENCE_TIME timePerFrame,
                           LONGLONG frameCount) {
  IBaseFilter* filter = CreateFilter(CLSID_TestPatternSource);
  ITestPatternSource* pattern = nullptr;
  EXPECT_EQ(filter->QueryInterface(IID_ITestPatternSource, reinterpret_cast<void**>(&pattern)), S_OK);
  EXPECT_EQ(pattern->Configure(&subtype, width, height, timePerFrame, frameCount), S_OK);
  pattern->Release();
  return filter;
}

inline constexpr CLSID CLSID_PictureSource = {0x7E57F117, 0x0201, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x05}};

PictureSource::Stream::Stream(BaseFilter* filter, MediaType type, std::vector<BYTE> picture, int count, HRESULT end)
    : SourceStream(filter, u"Out"), type_(std::move(type)), picture_(std::move(picture)), count_(count), end_(end) {}

// Compares the subtype alone; size and the rest of the format are not checked.
HRESULT PictureSource::Stream::CheckMediaType(const AM_MEDIA_TYPE& type) {
  return type.subtype == type_.get().subtype ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT PictureSource::Stream::FillBuffer(IMediaSample* sample) {
  // With a count of 2, two calls send the picture and the third returns end_; a count of 0 ends at
  // once. A new segment resets sent_, so the pictures play again.
  if (sent_ == count_) return end_;
  ++sent_;
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  std::memcpy(data, picture_.data(), picture_.size());
  return sample->SetActualDataLength(static_cast<LONG>(picture_.size()));
}

PictureSource::PictureSource(MediaType type, std::vector<BYTE> picture, int count, HRESULT end)
    : SourceFilter(CLSID_PictureSource), stream_(this, std::move(type), std::move(picture), count, end) {
  AddStream(&stream_);
}

PictureSource::~PictureSource() {
  // The streaming thread must end before stream_ is destroyed, which happens right after this
  // body.
  Stop();
}

FrameRecorder& FrameRecorder::Get() {
  static FrameRecorder recorder;
  return recorder;
}

void FrameRecorder::Callback(FrameData* frame) {
  if (!frame->pImage) return;  // no picture: the end, a flush or a new segment
  FrameRecorder& self = Get();
  // Counts the calls in progress, outside the mutex, so that a test can check after a stop that no
  // thread is still in here. No return may come between this and the decrement.
  ++self.inside_;
  const BITMAPINFOHEADER& bih = frame->pFormat->bmiHeader;
  SeenFrame seen = {ReadTestPatternIndex(frame->pImage, bih.biWidth, bih.biHeight),
                    frame->timeStamp,
                    frame->frameNumber,
                    frame->iSource,
                    frame->userValue,
                    bih.biWidth,
                    bih.biHeight,
                    bih.biSizeImage};
  {
    std::lock_guard guard(self.mutex_);
    self.frames_.push_back(seen);
    // Copies the bytes, since the image block belongs to the frame and not to the recorder.
    if (self.images_.size() < self.keep_) self.images_.emplace_back(frame->pImage, frame->pImage + bih.biSizeImage);
  }
  self.seen_.notify_all();
  --self.inside_;
}

std::vector<SeenFrame> FrameRecorder::Frames() {
  std::lock_guard guard(mutex_);
  return frames_;
}

size_t FrameRecorder::Count() {
  std::lock_guard guard(mutex_);
  return frames_.size();
}

bool FrameRecorder::WaitFor(size_t count, double seconds) {
  std::unique_lock guard(mutex_);
  // The count is the total since the last Clear, not new frames: to wait for 5 more, pass Count()
  // + 5. A total already reached returns at once.
  return seen_.wait_for(guard, std::chrono::duration<double>(seconds), [&] { return frames_.size() >= count; });
}

// Leaves keep_ as it is, so images are collected afresh up to the same limit.
void FrameRecorder::Clear() {
  std::lock_guard guard(mutex_);
  frames_.clear();
  images_.clear();
}

void FrameRecorder::KeepImages(size_t count) {
  std::lock_guard guard(mutex_);
  keep_ = count;
  images_.clear();
}

std::vector<std::vector<BYTE>> FrameRecorder::Images() {
  std::lock_guard guard(mutex_);
  return images_;
}

TestGraph::TestGraph() {
  CoInitialize(nullptr);
  EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, 3, IID_IGraphBuilder, reinterpret_cast<void**>(&graph)), S_OK);
  graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
  graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking));
}

TestGraph::~TestGraph() {
  // Streaming ends before any interface is released, and COM is closed only after the last
  // release.
  control->Stop();
  SafeRelease(seeking);
  SafeRelease(control);
  SafeRelease(graph);
  CoUninitialize();
}

IBaseFilter* TestGraph::Add(IBaseFilter* filter, const char16_t* name) {
  EXPECT_TRUE(SUCCEEDED(graph->AddFilter(filter, name)));
  filter->Release();
  return filter;
}

HRESULT TestGraph::Connect(IBaseFilter* up, IBaseFilter* down) {
  IPin* output = FirstPin(up, PINDIR_OUTPUT);
  IPin* input = FirstPin(down, PINDIR_INPUT);
  // A filter without a pin of the wanted direction gives E_FAIL, and the graph is not asked.
  HRESULT hr = output && input ? graph->Connect(output, input) : E_FAIL;
  SafeRelease(output);
  SafeRelease(input);
  return hr;
}

GraphOnTestClock::GraphOnTestClock(TestGraph& graph) : clock(new TestClock(kTestClockStart)) {
  IGraphClock* choice = nullptr;
  EXPECT_EQ(graph.graph->QueryInterface(IID_IGraphClock, reinterpret_cast<void**>(&choice)), S_OK);
  if (!choice) return;
  EXPECT_EQ(choice->SetGraphClock(clock), S_OK);
  choice->Release();
}

GraphOnTestClock::~GraphOnTestClock() {
  clock->Release();
}

BreakoutChain::BreakoutChain(const GUID& subtype, LONG width, LONG height, REFERENCE_TIME timePerFrame,
                             LONGLONG frameCount) {
  Build(CreatePattern(subtype, width, height, timePerFrame, frameCount));  // once the graph made COM ready
}

BreakoutChain::BreakoutChain(IBaseFilter* from) {
  Build(from);
}

void BreakoutChain::Build(IBaseFilter* from) {
  source = Add(from, u"Source");
  breakout = Add(CreateFilter(CLSID_VideoBreakout), u"Video Breakout");
  renderer = Add(CreateFilter(CLSID_NullRenderer), u"Empty Sink");
  EXPECT_EQ(Connect(source, breakout), S_OK);
  EXPECT_EQ(Connect(breakout, renderer), S_OK);
  IVideoBreakout* bound = nullptr;
  EXPECT_EQ(breakout->QueryInterface(IID_IVideoBreakout, reinterpret_cast<void**>(&bound)), S_OK);
  // The 7 and 1234 come back in each frame as iSource and userValue, where tests check them.
  EXPECT_EQ(bound->SetBreakoutFunction(&FrameRecorder::Callback, 7, 1234), S_OK);
  bound->Release();
  FrameRecorder::Get().Clear();
}
