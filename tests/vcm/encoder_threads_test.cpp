// The threads a compressor starts: as many as the cores the process may run
// on, whatever the machine has, and none for a format query.
#include "support/compressor_record.h"
#include "vcm_media.h"

#include <platform/vcm.h>

#include <gtest/gtest.h>
#include <sched.h>

#include <filesystem>
#include <string>

namespace {

int ProcessThreads() {
  int count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// Restricts the process to its first `cores` allowed cores while it lives.
class Cores {
 public:
  explicit Cores(int cores) {
    sched_getaffinity(0, sizeof(saved_), &saved_);
    cpu_set_t some;
    CPU_ZERO(&some);
    for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&some) < cores; ++cpu)
      if (CPU_ISSET(cpu, &saved_)) CPU_SET(cpu, &some);
    sched_setaffinity(0, sizeof(some), &some);
  }
  ~Cores() { sched_setaffinity(0, sizeof(saved_), &saved_); }

 private:
  cpu_set_t saved_;
};

TEST(VcmEncoderThreads, OneCoreSequenceStartsNoThreads) {
  constexpr int kWidth = 1920, kHeight = 1080;
  const std::vector<BYTE> frame = MakeFrame(kWidth, kHeight, 0);
  BITMAPINFO in = DibFormat(kWidth, kHeight);
  Cores one(1);
  for (DWORD fcc : {kFFV1, kFMP4}) {
    SCOPED_TRACE(std::string(reinterpret_cast<const char*>(&fcc), 4));
    const int before = ProcessThreads();
    COMPVARS cv = OpenCompressorRecord(fcc, ICQUALITY_DEFAULT, 15);
    ASSERT_NE(cv.hic, nullptr);
    ASSERT_TRUE(ICSeqCompressFrameStart(&cv, &in));
    BOOL key = FALSE;
    LONG size = 0;
    EXPECT_NE(ICSeqCompressFrame(&cv, 0, const_cast<BYTE*>(frame.data()), &key, &size), nullptr);
    EXPECT_EQ(ProcessThreads(), before) << "threads while compressing on one core";
    ICSeqCompressFrameEnd(&cv);
    ICCompressorFree(&cv);
  }
}

}  // namespace
