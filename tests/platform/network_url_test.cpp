// Which paths are network streams, and what is left of a URL's credentials
// in text that is shown: in the platform's own lines and in FFmpeg's.
#include <platform/network_url.h>
#include <support/dbg_capture.h>

extern "C" {
#include <libavutil/log.h>
}

#include <gtest/gtest.h>

namespace {

TEST(NetworkUrl, OnlyAKnownSchemeBeforeTheSeparatorMakesAUrl) {
  const struct {
    const char* path;
    bool url;
  } cases[] = {
      {"rtsp://camera/stream", true},  {"rtsps://camera/stream", true}, {"http://camera/mjpeg", true},
      {"https://host/live.m3u8", true}, {"udp://239.0.0.1:1234", true},  {"srt://host:9000", true},
      {"rtsp_x.mp4", false},            {"rtsp:/x.mp4", false},          {"rtsp:x", false},
      {"/videos/rtsp://x.mp4", false},  {"RTSP://camera", false},        {"file://clip.mp4", false},
      {"xrtsp://camera", false},        {"", false},                     {"://camera", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsNetworkUrl(c.path), c.url) << c.path;
}

TEST(NetworkUrl, CredentialsAreRedactedWhereverAUrlStands) {
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"rtsp://user:pass@camera:554/s", "rtsp://***@camera:554/s"},
      {"rtsp://user@camera/s", "rtsp://***@camera/s"},
      {"http://user:p@ss@camera/mjpeg", "http://***@camera/mjpeg"},
      {"rtsp://camera/s?user=a@b", "rtsp://camera/s?user=a@b"},
      {"rtsp://camera:554/s", "rtsp://camera:554/s"},
      {"Opening 'https://u:p@host/a.ts' for reading", "Opening 'https://***@host/a.ts' for reading"},
      {"from rtsp://a:b@x and udp://c:d@y", "from rtsp://***@x and udp://***@y"},
      {"ends in rtsp://a:b@host", "ends in rtsp://***@host"},
      {"no url at all", "no url at all"},
      {"rtsp://", "rtsp://"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactUrlCredentials(c.text), c.shown) << c.text;
}

TEST(NetworkUrl, FfmpegLinesLoseTheirCredentials) {
  DbgCapture capture;
  av_log(nullptr, AV_LOG_ERROR, "[http @ 0x1] Opening '%s' for reading\n", "http://viewer:hunter2@host/live.ts");
  EXPECT_EQ(capture.Text(), "[http @ 0x1] Opening 'http://***@host/live.ts' for reading\n");
}

}  // namespace
