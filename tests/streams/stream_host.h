// The host's side of the stream calls, for the stream tests: a started
// library, frames taken from several streams at once, a stop waited for.
#pragma once

#include <platform/host.h>
#include <tobrix.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// What a test keeps of a frame; the record itself is only valid until the
// next GetImage on its stream.
struct TakenFrame {
  int iSource;
  int userValue;
  int64_t frameNumber;
  // The frame index a virtual camera or test-pattern source drew into an
  // RGB24 picture of the given size, -1 when not read.
  int64_t patternIndex = -1;
};

// Starts the library with no virtual cameras but those the test adds; at
// the end stops every stream, waits for the stop and closes the library.
class StreamsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// StopVideoAndWait: false when the streams do not stop within `seconds`.
bool StopAndWait(double seconds = 10);

// Takes frames round-robin from every listed stream without waiting (a
// file stream's producer waits for its frame to be taken), until each has
// `count` new frames or `seconds` have passed. Sizes, where given, name the
// RGB24 picture of a stream whose pattern index is read.
struct PictureSize {
  long width;
  long height;
};
std::map<int, std::vector<TakenFrame>> TakeFrames(const std::vector<int>& streams, size_t count, double seconds,
                                                  const std::map<int, PictureSize>& patterns = {});

// A frame's number and its picture (RGB24 bottom-up, rows padded to four
// bytes), as GetImage handed them out.
struct TakenPicture {
  int64_t frameNumber;
  std::vector<unsigned char> picture;
};

// Takes the stream's frames without waiting until `count` have come or
// `seconds` have passed (the limit only ends a test whose frames are lost).
std::vector<TakenPicture> TakePictures(int iSource, size_t count, double seconds);

// A path as InitVideo takes it.
std::u16string Utf16(const std::string& path);
inline const unsigned short* AsPath(const std::u16string& path) {
  return reinterpret_cast<const unsigned short*>(path.c_str());
}

// Registers a virtual camera and returns its device number (the cameras
// follow the system's own devices, of which a test machine has none).
int AddCamera(const char* name, VirtualCameraFormat format, LONG width = 320, LONG height = 240, double fps = 30);
