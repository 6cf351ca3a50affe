// FFmpeg's own log goes to the debug output in whole lines, at the levels
// FFmpeg's log level lets through, and no longer to stderr.
#include <support/dbg_capture.h>

extern "C" {
#include <libavutil/log.h>
}

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

namespace {

// What the process writes to stderr while `write` runs.
template <typename Write>
std::string Stderr(Write write) {
  std::fflush(stderr);
  char name[] = "/tmp/ffmpeg-log-XXXXXX";
  const int file = mkstemp(name);
  const int saved = dup(2);
  dup2(file, 2);
  write();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string text(4096, '\0');
  text.resize(pread(file, text.data(), text.size(), 0));
  close(file);
  unlink(name);
  return text;
}

TEST(FfmpegLog, LinesGoToTheDebugOutputWholeAndNotToStderr) {
  DbgCapture capture;
  const std::string err = Stderr([] {
    av_log(nullptr, AV_LOG_ERROR, "a line in %d ", 2);
    av_log(nullptr, AV_LOG_ERROR, "pieces\n");
    av_log(nullptr, AV_LOG_DEBUG, "below the level\n");
  });
  EXPECT_EQ(err, "");
  EXPECT_EQ(capture.Text(), "a line in 2 pieces\n");
  const int level = av_log_get_level();
  av_log_set_level(AV_LOG_QUIET);
  av_log(nullptr, AV_LOG_ERROR, "silenced\n");
  av_log_set_level(level);
  EXPECT_EQ(capture.Text(), "a line in 2 pieces\n");
}

}  // namespace
