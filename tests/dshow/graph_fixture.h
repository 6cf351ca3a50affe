// Helpers for graph tests: creating and finding filters and pins, and a
// recorder of the frames that reach a Video Breakout callback.
#pragma once

#include "support/test_clock.h"

#include <platform/dshow_base.h>
#include <tobrix/video_breakout.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

IBaseFilter* CreateFilter(const CLSID& clsid);
// The filter's first pin of the direction, with a reference.
IPin* FirstPin(IBaseFilter* filter, PIN_DIRECTION direction);
std::vector<std::u16string> FilterNames(IFilterGraph* graph);
std::u16string NameOf(IBaseFilter* filter);
// A test-pattern source configured as asked.
IBaseFilter* CreatePattern(const GUID& subtype, LONG width, LONG height, REFERENCE_TIME timePerFrame,
                           LONGLONG frameCount);

// A source that sends the same untimed picture of any type `count` times;
// then its fill returns `end` (S_FALSE: end of stream; a failure: the stream
// aborts).
class PictureSource : public SourceFilter {
 public:
  PictureSource(MediaType type, std::vector<BYTE> picture, int count, HRESULT end = S_FALSE);
  ~PictureSource() override;

 private:
  class Stream : public SourceStream {
   public:
    Stream(BaseFilter* filter, MediaType type, std::vector<BYTE> picture, int count, HRESULT end);
    HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) override;
    std::vector<MediaType> ProposedTypes() override { return {type_}; }

   protected:
    void OnNewSegment(const Segment&) override { sent_ = 0; }
    HRESULT FillBuffer(IMediaSample* sample) override;

   private:
    MediaType type_;
    std::vector<BYTE> picture_;
    int count_;
    HRESULT end_;
    int sent_ = 0;
  };
  Stream stream_;
};

// What the breakout callback saw of one frame.
struct SeenFrame {
  LONGLONG index;  // read back from the picture
  LONGLONG timeStamp;
  LONGLONG frameNumber;
  int iSource;
  int userValue;
  LONG width;
  LONG height;
  DWORD sizeImage;
};

// One recorder per process: the callback is a plain function.
class FrameRecorder {
 public:
  static FrameRecorder& Get();
  static void Callback(FrameData* frame);

  std::vector<SeenFrame> Frames();
  size_t Count();
  // Waits until `count` frames were seen; false after `seconds`.
  bool WaitFor(size_t count, double seconds);
  void Clear();
  // Keeps the bytes of the first `count` frames from now on.
  void KeepImages(size_t count);
  std::vector<std::vector<BYTE>> Images();
  int Inside() const { return inside_.load(); }

 private:
  std::mutex mutex_;
  std::condition_variable seen_;
  std::vector<SeenFrame> frames_;
  std::vector<std::vector<BYTE>> images_;
  size_t keep_ = 0;
  std::atomic<int> inside_{0};
};

// A graph with its media control and seeking, released at the end.
struct TestGraph {
  TestGraph();
  ~TestGraph();
  // Adds with one reference kept by the graph; returns the filter unreferenced.
  IBaseFilter* Add(IBaseFilter* filter, const char16_t* name);
  // Connects the first output of `up` to the first input of `down`.
  HRESULT Connect(IBaseFilter* up, IBaseFilter* down);

  IGraphBuilder* graph = nullptr;
  IMediaControl* control = nullptr;
  IMediaSeeking* seeking = nullptr;
};

// The graph's clock reading when a graph on a test clock first runs.
constexpr REFERENCE_TIME kTestClockStart = 10000000;

// Runs the graph on a test clock from now; the graph keeps its own
// reference, so this may go first.
struct GraphOnTestClock {
  explicit GraphOnTestClock(TestGraph& graph);
  ~GraphOnTestClock();
  TestClock* clock;
};

// source -> Video Breakout -> null renderer, bound to the recorder.
struct BreakoutChain : TestGraph {
  BreakoutChain(const GUID& subtype, LONG width, LONG height, REFERENCE_TIME timePerFrame, LONGLONG frameCount);
  // From any source; the chain keeps the reference that comes with it.
  explicit BreakoutChain(IBaseFilter* source);
  IBaseFilter* source;
  IBaseFilter* breakout;
  IBaseFilter* renderer;

 private:
  void Build(IBaseFilter* source);
};
