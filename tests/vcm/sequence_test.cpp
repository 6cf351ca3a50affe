// Sequential compression with the built-in compressors: key-frame rate,
// quality, the record's ownership of the data, and misuse.
#include "support/compressor_record.h"
#include "vcm_media.h"

#include <platform/vcm.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {


// The four bytes are read in memory order, which on a little-endian machine is the order of the
// characters. The length is given because no terminator follows them.
std::string Name(DWORD fcc) {
  return std::string(reinterpret_cast<const char*>(&fcc), 4);
}

// H.264 joins the list when libavcodec offers libx264, so tests that loop over this list still run
// on builds without that encoder.
std::vector<DWORD> Builtins() {
  std::vector<DWORD> list = {kMJPG, kFFV1, kHFYU, kFMP4};
  if (HaveX264()) list.push_back(kH264);
  return list;
}

// Frame i is MakeFrame's picture for index i, so a test can make the expected picture again from
// its position alone. A negative height passes through and gives top-down rows.
std::vector<std::vector<BYTE>> Frames(int width, int height, int count) {
  std::vector<std::vector<BYTE>> frames;
  for (int i = 0; i < count; ++i) frames.push_back(MakeFrame(width, height, i));
  return frames;
}

// With 35 frames and a rate of 10, key frames fall on 0, 10, 20 and 30, and the last group stays
// incomplete with five frames.
TEST(VcmSequence, KeyRateTenGivesAKeyFrameEveryTenFrames) {
  av_log_set_level(AV_LOG_ERROR);
  std::vector<std::vector<BYTE>> input = Frames(96, 64, 35);
  for (DWORD fcc : Builtins()) {
    SCOPED_TRACE(Name(fcc));
    ICINFO info;
    ASSERT_TRUE(ICInfo(ICTYPE_VIDEO, fcc, &info));
    // The driver's own flag decides which pattern is expected, so a compressor added to Builtins
    // needs no separate case here.
    bool temporal = info.dwFlags & VIDCF_TEMPORAL;
    std::vector<BYTE> format;
    std::vector<CompressedFrame> out = CompressFrames(fcc, input, 96, 64, ICQUALITY_DEFAULT, 10, &format);
    ASSERT_EQ(out.size(), input.size());
    for (size_t i = 0; i < out.size(); ++i) {
      // Compressors without temporal compression make every frame a key frame.
      EXPECT_EQ(out[i].key, !temporal || i % 10 == 0) << "frame " << i;
    }
    // The file checks below expect the pattern of every tenth frame, which does not hold where
    // each frame is a key frame.
    if (!temporal) continue;
    // The files hold the flags that were reported.
    TempDir dir;
    // Each writer is paired with the reader of its own side: FFmpeg's muxer with its demuxer,
    // AVIFile with the frame reader. Both files get the same compressed frames, so a difference in
    // the keys comes from the container code.
    WriteAviWithFfmpeg(dir.File("ffmpeg.avi"), format, out);
    WriteAviWithAviFile(dir.File("avifile.avi"), format, out);
    for (const DecodedAvi& decoded :
         {DecodeAviWithFfmpeg(dir.File("ffmpeg.avi")), DecodeAviWithFrameReader(dir.File("avifile.avi"))}) {
      ASSERT_EQ(decoded.keys.size(), out.size());
      for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(decoded.keys[i], i % 10 == 0) << "frame " << i;
    }
  }
}

// A rate of 0 asks for no periodic key frames. The first frame must still be one, since a decoder
// has nothing earlier to start from.
TEST(VcmSequence, KeyRateZeroGivesOnlyTheFirstKeyFrame) {
  std::vector<std::vector<BYTE>> input = Frames(96, 64, 30);
  std::vector<BYTE> format;
  std::vector<CompressedFrame> out = CompressFrames(kFMP4, input, 96, 64, ICQUALITY_DEFAULT, 0, &format);
  ASSERT_EQ(out.size(), input.size());
  for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].key, i == 0) << "frame " << i;
}

// Quality reaches the encoder: more of it gives larger frames that come
// closer to the input.
TEST(VcmSequence, QualityChangesSizeAndFidelity) {
  av_log_set_level(AV_LOG_ERROR);
  constexpr int kWidth = 160, kHeight = 120;
  std::vector<std::vector<BYTE>> input = Frames(kWidth, kHeight, 6);
  std::vector<DWORD> lossy = {kMJPG, kFMP4};
  if (avcodec_find_encoder_by_name("libx264")) lossy.push_back(kH264);
  for (DWORD fcc : lossy) {
    SCOPED_TRACE(Name(fcc));
    struct Result {
      size_t bytes = 0;
      double psnr = 0;
    };
    // Key rate 1 asks for a key frame every time, so the sizes compare the quality setting without
    // the effect of prediction between frames. The PSNR is a mean: each frame adds its value
    // divided by the number of compressed frames.
    auto run = [&](LONG quality) {
      Result r;
      std::vector<BYTE> format;
      std::vector<CompressedFrame> out = CompressFrames(fcc, input, kWidth, kHeight, quality, 1, &format);
      TempDir dir;
      WriteAviWithFfmpeg(dir.File("q.avi"), format, out);
      DecodedAvi decoded = DecodeAviWithFfmpeg(dir.File("q.avi"));
      EXPECT_EQ(decoded.frames.size(), input.size());
      for (size_t i = 0; i < out.size() && i < decoded.frames.size(); ++i) {
        r.bytes += out[i].data.size();
        r.psnr += Psnr(decoded.frames[i], input[i], kWidth, kHeight) / out.size();
      }
      return r;
    };
    Result low = run(1000), high = run(9500);
    // The margins are wide so that small encoder changes do not fail the test. If the low run
    // takes 1000 bytes, the high one must take more than 1500; 3 dB more means about half the
    // squared error.
    EXPECT_GT(high.bytes, low.bytes * 3 / 2);
    EXPECT_GT(high.psnr, low.psnr + 3);
  }
}

// The FFV1 round trip must return exact pixels, so rows in the wrong order or a wrong stride show
// up as a plain mismatch instead of a lower PSNR.
TEST(VcmSequence, TopDownAndPaddedRowsSurviveLosslessCompression) {
  av_log_set_level(AV_LOG_ERROR);
  // 174 pixels make rows of 522 bytes padded to 524.
  for (int height : {-50, 50}) {
    SCOPED_TRACE(height);
    std::vector<std::vector<BYTE>> input = Frames(174, height, 3);
    std::vector<BYTE> format;
    std::vector<CompressedFrame> out = CompressFrames(kFFV1, input, 174, height, ICQUALITY_DEFAULT, 1, &format);
    TempDir dir;
    WriteAviWithFfmpeg(dir.File("rows.avi"), format, out);
    DecodedAvi decoded = DecodeAviWithFfmpeg(dir.File("rows.avi"));
    ASSERT_EQ(decoded.frames.size(), input.size());
    for (size_t i = 0; i < input.size(); ++i) {
      // Decoded frames are bottom-up; compare against the bottom-up pattern.
      std::vector<BYTE> expected = MakeFrame(174, 50, static_cast<int>(i));
      // For height -50 the input was stored top row first, so equality with the bottom-up picture
      // also proves the rows were turned. The comparison includes the two padding bytes of each
      // row, which MakeFrame leaves at zero.
      EXPECT_TRUE(decoded.frames[i] == expected) << "frame " << i;
    }
  }
}

TEST(VcmSequence, TheRecordOwnsTheDataAndItsBuffersUntilTheEnd) {
  COMPVARS cv = OpenCompressorRecord(kMJPG, 5000, 1);
  ASSERT_NE(cv.hic, nullptr);
  BITMAPINFO in = DibFormat(64, 48);
  ASSERT_TRUE(ICSeqCompressFrameStart(&cv, &in));
  ASSERT_NE(cv.lpbiIn, nullptr);
  ASSERT_NE(cv.lpbiOut, nullptr);
  ASSERT_NE(cv.lpBitsOut, nullptr);
  EXPECT_NE(cv.lpbiIn, &in) << "the record keeps its own copy of the input format";
  EXPECT_EQ(cv.lpbiIn->bmiHeader.biWidth, 64);
  EXPECT_EQ(cv.lpbiOut->bmiHeader.biCompression, kMJPG);
  // Each call must return this same pointer, so a frame's data lasts until the next call
  // overwrites it. Callers that keep frames have to copy them, as CompressFrames does.
  void* buffer = cv.lpBitsOut;
  for (int i = 0; i < 3; ++i) {
    std::vector<BYTE> frame = MakeFrame(64, 48, i);
    BOOL key = FALSE;
    // A start value far above any size expected for a 64x48 picture shows that the call really
    // stores the size.
    LONG size = 999999;
    EXPECT_EQ(ICSeqCompressFrame(&cv, 0, frame.data(), &key, &size), buffer);
    EXPECT_GT(size, 0);
    EXPECT_LT(size, 999999);
    EXPECT_TRUE(key);
    EXPECT_EQ(cv.lFrame, i + 1);
  }
  ICSeqCompressFrameEnd(&cv);
  EXPECT_EQ(cv.lpBitsOut, nullptr);
  EXPECT_EQ(cv.lpbiIn, nullptr);
  std::vector<BYTE> frame = MakeFrame(64, 48, 0);
  BOOL key;
  LONG size = 0;
  EXPECT_EQ(ICSeqCompressFrame(&cv, 0, frame.data(), &key, &size), nullptr) << "no sequence after the end";
  // Ending a sequence that has already ended must do no harm, and the second ICCompressorFree at
  // the end of the test checks the same for a freed record.
  ICSeqCompressFrameEnd(&cv);
  ICCompressorFree(&cv);
  EXPECT_EQ(cv.hic, nullptr);
  EXPECT_EQ(cv.lpbiOut, nullptr);
  EXPECT_EQ(cv.lQ, 5000) << "settings stay";
  ICCompressorFree(&cv);
}

TEST(VcmSequence, StartingAgainAndFreeingMidSequenceReleaseEverything) {
  COMPVARS cv = OpenCompressorRecord(kFMP4, 5000, 5);
  ASSERT_NE(cv.hic, nullptr);
  BITMAPINFO small = DibFormat(64, 48), large = DibFormat(128, 96);
  ASSERT_TRUE(ICSeqCompressFrameStart(&cv, &small));
  std::vector<BYTE> frame = MakeFrame(64, 48, 0);
  BOOL key;
  LONG size = 0;
  ASSERT_NE(ICSeqCompressFrame(&cv, 0, frame.data(), &key, &size), nullptr);
  // A new start ends the running sequence; the sanitizer build sees leaks.
  ASSERT_TRUE(ICSeqCompressFrameStart(&cv, &large));
  // The frame counter starts over with the new sequence, and with it the key-frame rhythm: at rate
  // 5 a counter left at 1 would not be due for a key frame.
  EXPECT_EQ(cv.lFrame, 0);
  // The pixels must match the format of the running sequence. The 64x48 frame has 9216 bytes,
  // while the new format reads 36864.
  frame = MakeFrame(128, 96, 0);
  ASSERT_NE(ICSeqCompressFrame(&cv, 0, frame.data(), &key, &size), nullptr);
  EXPECT_TRUE(key) << "a new sequence starts with a key frame";
  // There is no ICSeqCompressFrameEnd before this, so freeing the record has to release the
  // buffers of the running sequence as well.
  ICCompressorFree(&cv);
  EXPECT_EQ(cv.lpBitsOut, nullptr);
  EXPECT_EQ(cv.hic, nullptr);
}

TEST(VcmSequence, StartRefusesWhatItCannotCompress) {
  BITMAPINFO in = DibFormat(64, 48);
  COMPVARS none{};
  // The size is filled in so that the missing compressor is the reason for the refusal, not an
  // invalid record.
  none.cbSize = sizeof(COMPVARS);
  EXPECT_FALSE(ICSeqCompressFrameStart(&none, &in)) << "no compressor";
  EXPECT_FALSE(ICSeqCompressFrameStart(nullptr, &in));

  COMPVARS cv = OpenCompressorRecord(kMJPG, 5000, 1);
  EXPECT_FALSE(ICSeqCompressFrameStart(&cv, nullptr));
  BITMAPINFO rgb32 = in;
  rgb32.bmiHeader.biBitCount = 32;
  EXPECT_FALSE(ICSeqCompressFrameStart(&cv, &rgb32));
  // A refused start must leave no half-built state behind: neither format copy nor the output
  // buffer may remain in the record.
  EXPECT_EQ(cv.lpbiIn, nullptr);
  EXPECT_EQ(cv.lpbiOut, nullptr);
  EXPECT_EQ(cv.lpBitsOut, nullptr);
  // This is a shallow copy that shares the compressor handle with cv. It is not freed itself,
  // because cv stays the owner and releases the handle at the end.
  COMPVARS wrongSize = cv;
  wrongSize.cbSize = 64;
  EXPECT_FALSE(ICSeqCompressFrameStart(&wrongSize, &in));
  std::vector<BYTE> frame = MakeFrame(64, 48, 0);
  BOOL key;
  LONG size;
  EXPECT_EQ(ICSeqCompressFrame(&cv, 0, frame.data(), &key, &size), nullptr) << "never started";
  // A good start on the same record shows that the refusals above left it usable.
  ASSERT_TRUE(ICSeqCompressFrameStart(&cv, &in));
  EXPECT_EQ(ICSeqCompressFrame(&cv, 0, nullptr, &key, &size), nullptr) << "no pixels";
  ICCompressorFree(&cv);
}

// Writers on different threads compress at the same time, each with its
// own compressor; the streams come out as they do one after the other.
TEST(VcmSequence, SequencesOnTwoThreadsDoNotDisturbEachOther) {
  std::vector<std::vector<BYTE>> input = Frames(128, 96, 12);
  std::vector<BYTE> format;
  std::vector<CompressedFrame> mjpeg = CompressFrames(kMJPG, input, 128, 96, 6000, 1, &format);
  std::vector<CompressedFrame> ffv1 = CompressFrames(kFFV1, input, 128, 96, ICQUALITY_DEFAULT, 4, &format);
  std::vector<CompressedFrame> parallel[2];
  // Each thread gets its own format vector and its own result slot, and they share just the input,
  // which they read. The results are compared after both joins.
  std::vector<BYTE> formats[2];
  std::thread a([&] { parallel[0] = CompressFrames(kMJPG, input, 128, 96, 6000, 1, &formats[0]); });
  std::thread b([&] { parallel[1] = CompressFrames(kFFV1, input, 128, 96, ICQUALITY_DEFAULT, 4, &formats[1]); });
  a.join();
  b.join();
  ASSERT_EQ(parallel[0].size(), mjpeg.size());
  ASSERT_EQ(parallel[1].size(), ffv1.size());
  for (size_t i = 0; i < input.size(); ++i) {
    EXPECT_TRUE(parallel[0][i].data == mjpeg[i].data) << "MJPG frame " << i;
    EXPECT_TRUE(parallel[1][i].data == ffv1[i].data) << "FFV1 frame " << i;
  }
}

}  // namespace
