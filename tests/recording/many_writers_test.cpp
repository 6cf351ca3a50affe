// All 32 writers recording at once, each from its own thread, in a mix of
// uncompressed, MJPG and FFV1: every file complete, with every frame that
// AviAddFrame accepted.
#include "recording_host.h"

#include "avi/avi_writer.h"
#include "vcm/vcm_media.h"

#include <tobrix.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

constexpr int kWidth = 160, kHeight = 120, kFrames = 30;

// Each writer records pictures of its own, so that a frame landing in the
// wrong file shows.
std::vector<BYTE> WriterFrame(int writer, int frame) {
  return MakeFrame(kWidth, kHeight, writer * 1000 + frame);
}

DWORD CompressorOf(int writer) {
  const DWORD mix[] = {0, kMJPG, kFFV1};
  return mix[writer % 3];
}

}  // namespace

TEST(ManyWriters, ThirtyTwoRecordAtOnce) {
  TempDir dir;
  ScriptedChooser chooser;
  for (int w = 0; w < kAviWriterCount; ++w) {
    const std::string path = dir.File(std::to_string(w) + ".avi");
    ASSERT_EQ(AviCreate(w, const_cast<char*>(path.c_str()), kWidth, kHeight, 25), 1);
    if (!CompressorOf(w)) continue;
    chooser.Then(CompressorOf(w), 9000);
    ASSERT_EQ(AviChooseCompressor(w), 1);
  }

  std::atomic<int> accepted[kAviWriterCount] = {};
  std::vector<std::thread> threads;
  for (int w = 0; w < kAviWriterCount; ++w)
    threads.emplace_back([w, &accepted] {
      if (!AviInit(w)) return;
      for (int i = 0; i < kFrames; ++i) {
        std::vector<BYTE> frame = WriterFrame(w, i);
        accepted[w] += AviAddFrame(w, frame.data(), frame.size());
      }
    });
  for (std::thread& t : threads) t.join();
  ASSERT_EQ(AviClose(-1), 1);

  for (int w = 0; w < kAviWriterCount; ++w) {
    EXPECT_EQ(accepted[w], kFrames) << "writer " << w;
    const DecodedAvi decoded = DecodeAviWithFfmpeg(dir.File(std::to_string(w) + ".avi"));
    ASSERT_EQ(decoded.frames.size(), static_cast<size_t>(accepted[w])) << "writer " << w;
    EXPECT_EQ(decoded.codecTag, CompressorOf(w)) << "writer " << w;
    for (int i = 0; i < accepted[w]; ++i) {
      const std::vector<BYTE> sent = WriterFrame(w, i);
      if (CompressorOf(w) == kMJPG)
        EXPECT_GT(Psnr(decoded.frames[i], sent, kWidth, kHeight), 30) << "writer " << w << " frame " << i;
      else
        EXPECT_EQ(decoded.frames[i], sent) << "writer " << w << " frame " << i;
    }
  }
}
