// MJPEG AVI files of OpenCV's own writer read through the frame reader.
#include "avi_fixtures.h"

#include <gtest/gtest.h>
#include <opencv2/videoio.hpp>

using namespace avitest;

TEST(OpenCvMjpeg, FramesReadAsFfmpegReadsThem) {
  // OpenCV's writer leaves the last bits out of the fifth frame of these
  // pictures, whose last blocks every decoder then makes up in its own way:
  // the test takes the four before it.
  constexpr int kWidth = 160, kHeight = 120, kFrames = 4;
  TempDir dir;
  const std::string path = dir.Path("opencv.avi");
  std::vector<Bytes> source;
  {
    cv::VideoWriter writer(path, cv::CAP_OPENCV_MJPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25,
                           cv::Size(kWidth, kHeight));
    ASSERT_TRUE(writer.isOpened());
    for (int i = 0; i < kFrames; ++i) {
      source.push_back(TestPicture(kWidth, kHeight, i));
      cv::Mat frame(kHeight, kWidth, CV_8UC3);
      for (int y = 0; y < kHeight; ++y)
        std::copy_n(source.back().data() + Stride24(kWidth) * (kHeight - 1 - y), kWidth * 3, frame.ptr(y));
      writer.write(frame);
    }
  }
  const std::vector<Bytes> ffmpeg = DecodeWithFfmpeg(path);
  ASSERT_EQ(ffmpeg.size(), static_cast<size_t>(kFrames));
  FrameReader reader(path);
  ASSERT_TRUE(reader.ok());
  ASSERT_EQ(reader.Length(), kFrames);
  for (LONG i = kFrames; i-- > 0;) {
    const Bytes ours = reader.Frame(i);
    EXPECT_GE(Psnr(ours, ffmpeg[i]), kDecodersAgree) << "frame " << i;
    EXPECT_GE(Psnr(ours, source[i]), 30) << "frame " << i;
  }
}
