// A device stream as the library builds one: device N as "Video Source",
// then intelligent connect into the Video Breakout filter, then a null
// renderer; frames go to the FrameRecorder.
#pragma once

#include <platform/com_ptr.h>
#include <platform/device_decoders.h>
#include <platform/stream_config.h>

#include "graph_fixture.h"

struct DeviceChain : TestGraph {
  explicit DeviceChain(int device);
  // The source's capture pin and its stream configuration.
  ComPtr<IPin> Capture();
  ComPtr<IAMStreamConfig> Config();
  // The filter directly behind the source, and its name.
  ComPtr<IBaseFilter> FirstIntermediate();
  // Sets the capability's type at the given frame interval (0: its own).
  HRESULT SetCapability(int index, REFERENCE_TIME interval = 0);

  ComPtr<IBaseFilter> source;
  IBaseFilter* breakout = nullptr;
  IBaseFilter* renderer = nullptr;
  HRESULT connected = E_FAIL;
};

// Runs the graph until `count` frames were seen (at most `seconds`), stops it
// and returns what was seen.
std::vector<SeenFrame> RunFor(DeviceChain& chain, size_t count, double seconds = 20);
