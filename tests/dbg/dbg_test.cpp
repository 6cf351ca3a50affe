/*
 * Checks the text that `dbg` produces from a format and its arguments, and where that text goes.
 * Most tests install a DbgCapture first, call `dbg`, and compare the captured text exactly, so an
 * added prefix or newline would fail them. The last test installs no capture and reads the text
 * back from the file named in the environment. That setting is read once, on the first call
 * without a sink, so it must be set before that call.
 */
#include "support/dbg_capture.h"

#include <tobrix/dbg.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

TEST(Dbg, ConversionsPrintAsOn32BitWindows) {
  DbgCapture capture;
  const char16_t wide[] = u"Video Source";
  // The values are chosen for their width: 4000000000 fits only an unsigned 32-bit number, and
  // -9000000000 needs the 64 bits that %I64d reads.
  dbg("%d|%u|%x|%#x|%04x|%s|%S|%I64d|%%\n", -7, 4000000000u, 0xBEEFu, 0x80004005u, 0x1Au, "text", wide,
      static_cast<int64_t>(-9000000000LL));
  EXPECT_EQ(capture.Text(), "-7|4000000000|beef|0x80004005|001a|text|Video Source|-9000000000|%\n");
}

TEST(Dbg, FailingHresultPrintsWithPrefix) {
  DbgCapture capture;
  const int32_t hr = static_cast<int32_t>(0x80004005);
  dbg("Failed to create filter graph (%#x)\n", hr);
  EXPECT_EQ(capture.Text(), "Failed to create filter graph (0x80004005)\n");
}

TEST(Dbg, PointerPrintsLikePrintf) {
  DbgCapture capture;
  int object = 0;
  char expected[32];
  std::snprintf(expected, sizeof expected, "%p", static_cast<void*>(&object));
  dbg("%p", static_cast<void*>(&object));
  EXPECT_EQ(capture.Text(), expected);
}

TEST(Dbg, CallsJoinWithNothingAdded) {
  DbgCapture capture;
  dbg("error: failed to open %s for writing (", "out.avi");
  dbg("access");
  dbg(")\n");
  dbg("no newline");
  dbg("next");
  EXPECT_EQ(capture.Text(), "error: failed to open out.avi for writing (access)\nno newlinenext");
}

TEST(Dbg, PercentInsideArgumentIsPrintedNotInterpreted) {
  DbgCapture capture;
  // Only the format is scanned for conversions. An argument containing %n must come out as text.
  dbg("%s|%S", "%s%n%x", u"%d");
  EXPECT_EQ(capture.Text(), "%s%n%x|%d");
}

TEST(Dbg, WideStringBecomesUtf8) {
  DbgCapture capture;
  // The units cover UTF-8 lengths of 1 to 4 bytes. The pair D83D DE00 joins into one character of
  // 4 bytes, while D800 has no partner and becomes the replacement character EF BF BD.
  const char16_t text[] = {u'K', 0x00E4, 0x20AC, 0xD83D, 0xDE00, 0xD800, u'!', 0};
  dbg("%S", text);
  EXPECT_EQ(capture.Text(), "K\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD!");
}

TEST(Dbg, NullStringsAndUnknownConversions) {
  DbgCapture capture;
  // Unknown conversions are copied as they stand and take no argument.
  dbg("%s %S %q %I32d end", static_cast<const char*>(nullptr), static_cast<const char16_t*>(nullptr));
  EXPECT_EQ(capture.Text(), "(null) (null) %q %I32d end");
}

TEST(Dbg, ReturnsLengthOfText) {
  DbgCapture capture;
  EXPECT_EQ(dbg("abc%d", 42), 5);
}

TEST(Dbg, ConcurrentCallsNeverInterleave) {
  DbgCapture capture;
  constexpr int kThreads = 6;
  constexpr int kLines = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) dbg("<thread %d line %d %s>\n", t, i, "payload-payload-payload");
    });
  }
  for (auto& thread : threads) thread.join();

  std::string text = capture.Text();
  std::vector<int> next(kThreads, 0);
  size_t pos = 0;
  int lines = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    ASSERT_NE(end, std::string::npos);
    int t = -1, i = -1;
    char payload[64] = {};
    // The width 63 leaves room for the terminator in `payload`.
    ASSERT_EQ(std::sscanf(text.substr(pos, end - pos).c_str(), "<thread %d line %d %63[^>]>", &t, &i, payload), 3)
        << text.substr(pos, end - pos);
    ASSERT_EQ(std::string(payload), "payload-payload-payload");
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    // Lines of different threads may alternate freely; only the order within a thread is fixed.
    EXPECT_EQ(i, next[t]++);  // each thread's lines arrive whole and in order
    pos = end + 1;
    ++lines;
  }
  EXPECT_EQ(lines, kThreads * kLines);
}

TEST(Dbg, EnvironmentSendsTextToFile) {
  // The environment is read on the first call without a sink, so this runs
  // in its own process (each test case does).
  char path[] = "/tmp/tobrix_dbg_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  setenv("TOBRIX_DBG", path, 1);
  dbg("to the file %d\n", 1);
  dbg("appended\n");
  // The file is read while the process still runs, so the text must already have been written out.
  FILE* file = std::fopen(path, "r");
  ASSERT_NE(file, nullptr);
  char buffer[128] = {};
  size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
  std::fclose(file);
  std::remove(path);
  EXPECT_EQ(std::string(buffer, n), "to the file 1\nappended\n");
}
