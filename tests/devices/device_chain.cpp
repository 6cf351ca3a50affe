/*
 * Builds a playable graph around one capture device and runs it for a number of frames. The
 * constructor wires source, breakout and null renderer and directs frames to the shared
 * FrameRecorder, which RunFor empties, waits on and reads.
 */
#include "device_chain.h"

#include <graphutil/pin_utils.h>
#include <graphutil/video_input_devices.h>

#include <gtest/gtest.h>

DeviceChain::DeviceChain(int device) {
  EXPECT_EQ(GetVideoInputDevice(device, source.put()), S_OK);
  // Without a device the chain stays unbuilt and `connected` keeps E_FAIL.
  if (!source) return;
  EXPECT_EQ(graph->AddFilter(source.get(), u"Video Source"), S_OK);
  breakout = Add(CreateFilter(CLSID_VideoBreakout), u"Video Breakout");
  renderer = Add(CreateFilter(CLSID_NullRenderer), u"Empty Sink");
  connected = TestGraph::Connect(source.get(), breakout);
  EXPECT_EQ(TestGraph::Connect(breakout, renderer), S_OK);
  ComPtr<IVideoBreakout> bound;
  EXPECT_EQ(breakout->QueryInterface(IID_IVideoBreakout, bound.put_void()), S_OK);
  EXPECT_EQ(bound->SetBreakoutFunction(&FrameRecorder::Callback, 3, 0), S_OK);
  FrameRecorder::Get().Clear();
}

ComPtr<IPin> DeviceChain::Capture() {
  return ComPtr<IPin>(FirstPin(source.get(), PINDIR_OUTPUT));
}

ComPtr<IAMStreamConfig> DeviceChain::Config() {
  return Capture().As<IAMStreamConfig>();
}

ComPtr<IBaseFilter> DeviceChain::FirstIntermediate() {
  ComPtr<IBaseFilter> next;
  GetNextFilter(source.get(), next.put());
  return next;
}

HRESULT DeviceChain::SetCapability(int index, REFERENCE_TIME interval) {
  ComPtr<IAMStreamConfig> config = Config();
  AM_MEDIA_TYPE* type = nullptr;
  VIDEO_STREAM_CONFIG_CAPS caps = {};
  HRESULT hr = config->GetStreamCaps(index, &type, reinterpret_cast<BYTE*>(&caps));
  // An index past the last capability gives S_FALSE, which counts as success, so anything but S_OK
  // becomes a failure.
  if (hr != S_OK) return E_FAIL;
  if (interval) reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat)->AvgTimePerFrame = interval;
  hr = config->SetFormat(type);
  DeleteMediaType(type);
  return hr;
}

std::vector<SeenFrame> RunFor(DeviceChain& chain, size_t count, double seconds) {
  FrameRecorder::Get().Clear();
  EXPECT_TRUE(SUCCEEDED(chain.control->Run()));
  // A timeout is recorded without ending the test, so callers check how many frames came back.
  EXPECT_TRUE(FrameRecorder::Get().WaitFor(count, seconds));
  chain.control->Stop();
  return FrameRecorder::Get().Frames();
}
