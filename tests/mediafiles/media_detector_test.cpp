// The media detector reads a file's streams on its own.
#include "media_fixtures.h"

#include <platform/media_detector.h>
#include <platform/wave_format.h>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Holds COM and one media detector for the length of a test. The destructor releases the detector
// before it leaves COM, and that order has to stay.
struct Detector {
  Detector() {
    CoInitialize(nullptr);
    EXPECT_EQ(CoCreateInstance(CLSID_MediaDet, nullptr, 3, IID_IMediaDet, reinterpret_cast<void**>(&det)), S_OK);
  }
  ~Detector() {
    SafeRelease(det);
    CoUninitialize();
  }
  // The result is kept in hr so that the BSTR can be freed on success and failure alike.
  HRESULT Open(const std::string& path) {
    const std::u16string name = Wide(path);
    BSTR text = SysAllocString(name.c_str());
    HRESULT hr = det->put_Filename(text);
    SysFreeString(text);
    return hr;
  }
  IMediaDet* det = nullptr;
};

TEST(MediaDetector, TenSecondsAt2997GiveTheFramesThatPlay) {
  TempDir dir;
  const std::string path = dir.File("ten.mkv");
  // 300 frames at 30000/1001, the last one shortened so the stream lasts
  // 10.0 s: 299.7 frame times, and 300 frames that decode and play.
  WriteMediaFile(path, {"matroska", "mjpeg", 64, 48, 30000, 1001, 300, 0, 12, nullptr, false, 701.0 / 1001.0});
  Detector detector;
  ASSERT_EQ(detector.Open(path), S_OK);
  LONG streams = 0;
  ASSERT_EQ(detector.det->get_OutputStreams(&streams), S_OK);
  EXPECT_EQ(streams, 1);
  ASSERT_EQ(detector.det->put_CurrentStream(0), S_OK);
  double length = 0, rate = 0;
  ASSERT_EQ(detector.det->get_StreamLength(&length), S_OK);
  ASSERT_EQ(detector.det->get_FrameRate(&rate), S_OK);
  // The clip itself lasts (299 * 1001 + 701) / 30000 = 10.0 s, but the detector is expected to
  // count the last frame whole: 300 * 1001 / 30000 = 10.01 s. The tolerance of 1e-6 tells the two
  // apart.
  EXPECT_NEAR(length, 300 * 1001 / 30000.0, 1e-6);
  EXPECT_NEAR(rate, 29.97, 1e-3);
  EXPECT_EQ(std::llround(length * rate), 300);

  AM_MEDIA_TYPE type = {};
  ASSERT_EQ(detector.det->get_StreamMediaType(&type), S_OK);
  EXPECT_EQ(type.majortype, MEDIATYPE_Video);
  ASSERT_EQ(type.formattype, FORMAT_VideoInfo);
  const VIDEOINFOHEADER* format = VideoInfoOf(type);
  ASSERT_NE(format, nullptr);
  EXPECT_EQ(format->bmiHeader.biWidth, 64);
  EXPECT_EQ(format->bmiHeader.biHeight, 48);
  EXPECT_EQ(format->bmiHeader.biCompression, mmioFOURCC('M', 'J', 'P', 'G'));
  // Frame times are in units of 100 ns: 10,000,000 * 1001 / 30000 = 333666.67, rounded to 333667.
  EXPECT_EQ(format->AvgTimePerFrame, 333667);
  FreeMediaType(type);

  // The graph's duration in frames agrees.
  FilePlayback playback(path);
  ASSERT_EQ(playback.built, S_OK);
  // With the frame format set, GetDuration answers in frames instead of 100 ns units.
  ASSERT_EQ(playback.seeking->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
  LONGLONG frames = 0;
  ASSERT_EQ(playback.seeking->GetDuration(&frames), S_OK);
  EXPECT_EQ(frames, 300);
}

TEST(MediaDetector, AudioFirstReportsAWaveFormatForStreamZero) {
  TempDir dir;
  const std::string path = dir.File("audio-first.mkv");
  // The final true is audioFirst, which puts the mp2 stream at index 0 and the video at index 1.
  WriteMediaFile(path, {"matroska", "mjpeg", 64, 48, 25, 1, 25, 0, 12, "mp2", true});
  Detector detector;
  ASSERT_EQ(detector.Open(path), S_OK);
  LONG streams = 0;
  ASSERT_EQ(detector.det->get_OutputStreams(&streams), S_OK);
  EXPECT_EQ(streams, 2);
  ASSERT_EQ(detector.det->put_CurrentStream(0), S_OK);
  GUID kind = {};
  ASSERT_EQ(detector.det->get_StreamType(&kind), S_OK);
  EXPECT_EQ(kind, MEDIATYPE_Audio);
  AM_MEDIA_TYPE type = {};
  ASSERT_EQ(detector.det->get_StreamMediaType(&type), S_OK);
  EXPECT_EQ(type.majortype, MEDIATYPE_Audio);
  ASSERT_EQ(type.formattype, FORMAT_WaveFormatEx);
  // The size is checked before the cast, since the format block must hold a whole WAVEFORMATEX for
  // the fields below to be readable.
  ASSERT_GE(type.cbFormat, sizeof(WAVEFORMATEX));
  const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
  EXPECT_EQ(wave->nChannels, 2);
  EXPECT_EQ(wave->nSamplesPerSec, 44100u);
  EXPECT_EQ(wave->wFormatTag, 0x50);  // MPEG audio layer 1/2
  FreeMediaType(type);
  double rate = 0;
  // A frame rate has no meaning for the audio stream that is current here, so the call has to fail
  // rather than return a number.
  EXPECT_TRUE(FAILED(detector.det->get_FrameRate(&rate)));

  ASSERT_EQ(detector.det->put_CurrentStream(1), S_OK);
  ASSERT_EQ(detector.det->get_StreamType(&kind), S_OK);
  EXPECT_EQ(kind, MEDIATYPE_Video);
  // Two streams make 0 and 1 the valid indices, so 2 is the first one out of range.
  EXPECT_EQ(detector.det->put_CurrentStream(2), E_INVALIDARG);

  // The audio pin stays unconnected and the video still plays to its end.
  FilePlayback playback(path);
  ASSERT_EQ(playback.built, S_OK);
  IPin* audio = nullptr;
  ASSERT_EQ(playback.source->FindPin(u"Audio", &audio), S_OK);
  IPin* peer = nullptr;
  EXPECT_EQ(audio->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
  audio->Release();
  playback.Play(0);
  ASSERT_TRUE(WaitForEnd(playback.watch, 60));
  EXPECT_EQ(FrameRecorder::Get().Count(), 25u);
}

TEST(MediaDetector, AVariableRateReportsItsAverage) {
  TempDir dir;
  const std::string path = dir.File("variable.mkv");
  // Frame i is stamped i + i / 2 ticks of 1/30 s: 0, 1, 3, 4, 6 and so on. The last of the 90
  // frames starts at tick 89 + 44 = 133 and lasts one tick, so the clip runs 134 / 30 = 4.47 s,
  // about 20.1 frames per second.
  WriteMediaFile(path, {"matroska", "mjpeg", 64, 48, 30, 1, 90, 0, 12, nullptr, false, 0, true});
  Detector detector;
  ASSERT_EQ(detector.Open(path), S_OK);
  double length = 0, rate = 0;
  ASSERT_EQ(detector.det->get_StreamLength(&length), S_OK);
  ASSERT_EQ(detector.det->get_FrameRate(&rate), S_OK);
  EXPECT_NEAR(rate, 20.0, 0.5);  // not the 30 of its finest step
  EXPECT_NEAR(length * rate, 90, 2);
}

TEST(MediaDetector, MissingFileAndNoFileFail) {
  Detector detector;
  LONG streams = 0;
  // No file has been set yet, so there are no streams to count and the call is expected to report
  // an invalid argument.
  EXPECT_EQ(detector.det->get_OutputStreams(&streams), E_INVALIDARG);
  EXPECT_EQ(detector.Open("/nonexistent/clip.mp4"), HRESULT_FILE_NOT_FOUND);
}

}  // namespace
