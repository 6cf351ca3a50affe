// Motion JPEG recordings through the exported writer calls, at the quality
// the camera benchmark records at, at the default and at a top quality that
// keeps chroma at full resolution, and of colour detail that keeps full
// chroma at the default quality, are read by the other makers' readers:
// FFmpeg, GStreamer (avidemux and jpegdec, as its players build it) and
// OpenCV, every frame, close to what was recorded.
#include "recording_host.h"

#include "vcm/vcm_media.h"

#include <gtest/gtest.h>
#include <opencv2/videoio.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFrames = 6;

// Top-down BGR rows (GStreamer's and OpenCV's) as a bottom-up DIB.
std::vector<BYTE> BottomUp(const BYTE* topDown) {
  const size_t row = size_t{kWidth} * 3;
  std::vector<BYTE> dib(DibStride(kWidth) * kHeight);
  for (size_t y = 0; y < kHeight; ++y)
    std::copy_n(topDown + (kHeight - 1 - y) * row, row, dib.data() + y * DibStride(kWidth));
  return dib;
}

bool HaveGstreamer() {
  return std::system("gst-inspect-1.0 avidemux > /dev/null 2>&1 && gst-inspect-1.0 jpegdec > /dev/null 2>&1") == 0;
}

// Every frame as GStreamer's avidemux and jpegdec give it, in BGR; empty
// when the pipeline fails.
std::vector<std::vector<BYTE>> DecodeWithGstreamer(const std::string& path, const std::string& raw) {
  const std::string command = "gst-launch-1.0 -q filesrc location='" + path +
                              "' ! avidemux ! jpegdec ! videoconvert ! video/x-raw,format=BGR ! filesink location='" +
                              raw + "' > /dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(raw, std::ios::binary);
  const std::vector<BYTE> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const size_t frameBytes = size_t{kWidth} * 3 * kHeight;
  std::vector<std::vector<BYTE>> frames;
  for (size_t at = 0; at + frameBytes <= bytes.size(); at += frameBytes) frames.push_back(BottomUp(bytes.data() + at));
  if (bytes.size() % frameBytes != 0) frames.clear();
  return frames;
}

std::vector<std::vector<BYTE>> DecodeWithOpenCv(const std::string& path) {
  cv::VideoCapture capture(path);
  std::vector<std::vector<BYTE>> frames;
  cv::Mat image;
  while (capture.read(image)) {
    if (image.cols != kWidth || image.rows != kHeight || image.type() != CV_8UC3 || !image.isContinuous()) return {};
    frames.push_back(BottomUp(image.data));
  }
  return frames;
}

void ExpectRecordedFrames(const std::vector<std::vector<BYTE>>& got, const std::vector<std::vector<BYTE>>& sent,
                          double leastPsnr, const std::string& what) {
  ASSERT_EQ(got.size(), sent.size()) << what;
  for (size_t i = 0; i < sent.size(); ++i)
    EXPECT_GE(Psnr(got[i], sent[i], kWidth, kHeight), leastPsnr) << what << " frame " << i;
}

}  // namespace

TEST(MjpegRecordingReaders, FfmpegGstreamerAndOpenCvReadEveryFrame) {
  if (!HaveGstreamer()) GTEST_SKIP() << "gst-launch-1.0 with avidemux and jpegdec is not installed";
  struct Recording {
    const char* name;
    std::vector<BYTE> (*picture)(int width, int height, int index);
    LONG quality;
    double leastPsnr;
    // GStreamer's jpegdec hands on I420 even from full-chroma frames, so
    // colour lines come out of it halved, whoever wrote the file (FFmpeg's
    // own 4:4:4 ones too): it must read them, not more.
    double leastGstreamerPsnr;
  };
  const Recording recordings[] = {{"lq7000", MakeFrame, 7000, 30, 30},
                                  {"lq7500", MakeFrame, 7500, 30, 30},
                                  {"lq9000", MakeFrame, 9000, 30, 30},
                                  {"colour-lines-lq7500", MakeColourLinesFrame, 7500, 28, 12}};
  TempDir dir;
  for (const Recording& recording : recordings) {
    std::vector<std::vector<BYTE>> frames;
    for (int i = 0; i < kFrames; ++i) frames.push_back(recording.picture(kWidth, kHeight, i));
    const std::string name = recording.name;
    const std::string path = dir.File(name + ".avi");
    RecordFrames(0, path, kWidth, kHeight, 30, frames, kMJPG, recording.quality);
    ExpectRecordedFrames(DecodeAviWithFfmpeg(path).frames, frames, recording.leastPsnr, name + " FFmpeg");
    ExpectRecordedFrames(DecodeWithGstreamer(path, dir.File(name + ".bgr")), frames, recording.leastGstreamerPsnr,
                         name + " GStreamer");
    ExpectRecordedFrames(DecodeWithOpenCv(path), frames, recording.leastPsnr, name + " OpenCV");
  }
}
