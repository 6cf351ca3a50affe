#include <platform/host.h>
#include <platform/win32.h>

#include "support/watched_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <set>
#include <thread>
#include <unistd.h>

TEST(CriticalSection, IsReentrantAndExcludesOtherThreads) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EnterCriticalSection(&cs);  // same thread again
  BOOL otherGotIt = TRUE;
  std::thread([&] { otherGotIt = TryEnterCriticalSection(&cs); }).join();
  EXPECT_FALSE(otherGotIt);
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  std::thread([&] {
    otherGotIt = TryEnterCriticalSection(&cs);
    if (otherGotIt) LeaveCriticalSection(&cs);
  }).join();
  EXPECT_TRUE(otherGotIt);
  DeleteCriticalSection(&cs);
}

TEST(Mutex, OwnerReentersOthersTimeOutUntilReleased) {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);

  DWORD otherResult = 0;
  std::thread([&] { otherResult = WaitForSingleObject(mutex, 30); }).join();
  EXPECT_EQ(otherResult, static_cast<DWORD>(WAIT_TIMEOUT));

  std::thread([&] { otherResult = ReleaseMutex(mutex); }).join();
  EXPECT_FALSE(otherResult) << "only the owner may release";

  EXPECT_TRUE(ReleaseMutex(mutex));
  std::thread([&] { otherResult = WaitForSingleObject(mutex, 0); }).join();
  EXPECT_EQ(otherResult, static_cast<DWORD>(WAIT_TIMEOUT)) << "still held once";
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_FALSE(ReleaseMutex(mutex)) << "not owned any more";
  EXPECT_TRUE(CloseHandle(mutex));
}

TEST(Mutex, WaiterGetsItWhenReleased) {
  HANDLE mutex = CreateMutexA(nullptr, TRUE, nullptr);
  std::atomic<DWORD> result{WAIT_FAILED};
  WatchedThread waiter([&] {
    result = WaitForSingleObject(mutex, INFINITE);
    ReleaseMutex(mutex);
  });
  ASSERT_TRUE(waiter.AwaitBlocked()) << "the wait ended while the mutex was owned";
  EXPECT_EQ(result.load(), WAIT_FAILED);
  ReleaseMutex(mutex);
  waiter.Join();
  EXPECT_EQ(result.load(), WAIT_OBJECT_0);
  CloseHandle(mutex);
}

TEST(Mutex, OwnerThreadEndingAbandonsIt) {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
  std::thread([&] { EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0); }).join();
  EXPECT_EQ(WaitForSingleObject(mutex, 100), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0) << "abandonment is reported once";
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

TEST(Handles, BadHandlesFailWithoutHarm) {
  int notAHandle = 0;
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForSingleObject(&notAHandle, 0), WAIT_FAILED);
  EXPECT_FALSE(CloseHandle(&notAHandle));
  EXPECT_FALSE(ReleaseMutex(nullptr));
  HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
  EXPECT_TRUE(CloseHandle(mutex));
  EXPECT_FALSE(CloseHandle(mutex));
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_FAILED);
}

TEST(Handles, ClosedHandleNeverReachesALaterObject) {
  // Closing frees the object, so the next one of the same kind usually lands
  // at the same address; its handle must still differ from every handle
  // issued before, and the stale one must stay dead.
  std::set<HANDLE> issued;
  for (int round = 0; round < 200; ++round) {
    HANDLE stale = CreateMutexA(nullptr, FALSE, nullptr);
    ASSERT_TRUE(issued.insert(stale).second);
    ASSERT_TRUE(CloseHandle(stale));
    HANDLE fresh = CreateMutexA(nullptr, TRUE, nullptr);
    ASSERT_TRUE(issued.insert(fresh).second) << "round " << round;
    EXPECT_EQ(WaitForSingleObject(stale, 0), WAIT_FAILED);
    EXPECT_FALSE(ReleaseMutex(stale)) << "the stale handle released the new mutex";
    EXPECT_FALSE(CloseHandle(stale));
    EXPECT_TRUE(ReleaseMutex(fresh)) << "the new mutex is still owned once";
    ASSERT_TRUE(CloseHandle(fresh));
  }
}

namespace {
std::atomic<DWORD> g_threadSawId{0};
// The thread returns once the test has seen it still running.
std::atomic<bool> g_threadMayReturn{false};
DWORD RecordIdAndReturn(LPVOID parameter) {
  g_threadSawId = GetCurrentThreadId();
  g_threadMayReturn.wait(false);
  return static_cast<DWORD>(reinterpret_cast<uintptr_t>(parameter));
}
}  // namespace

TEST(Thread, HandleSignalsWhenThreadReturns) {
  g_threadMayReturn = false;
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, RecordIdAndReturn, reinterpret_cast<LPVOID>(uintptr_t{42}), 0, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, GetCurrentThreadId());
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  g_threadMayReturn = true;
  g_threadMayReturn.notify_all();
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(g_threadSawId.load(), id);
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_TRUE(CloseHandle(thread));
}

TEST(Files, DeleteFileAndSetRect) {
  char path[] = "/tmp/tobrix_delete_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_TRUE(DeleteFileA(path));
  EXPECT_FALSE(DeleteFileA(path));
  EXPECT_FALSE(DeleteFileA(nullptr));

  RECT rect;
  EXPECT_TRUE(SetRect(&rect, 1, 2, 640, 480));
  EXPECT_EQ(rect.left, 1);
  EXPECT_EQ(rect.top, 2);
  EXPECT_EQ(rect.right, 640);
  EXPECT_EQ(rect.bottom, 480);
  EXPECT_FALSE(SetRect(nullptr, 0, 0, 0, 0));
}

TEST(MessageBox, AsksHostHandlerElseAnswersOk) {
  EXPECT_EQ(MessageBoxA(nullptr, "Invalid codec", "TOBRIX", MB_OK), IDOK);

  struct Seen {
    std::string text, caption;
    UINT type = 0;
  } seen;
  HostSetMessageBoxHandler(
      [](HWND, const char* text, const char* caption, UINT type, void* context) {
        auto* s = static_cast<Seen*>(context);
        s->text = text;
        s->caption = caption;
        s->type = type;
        return IDNO;
      },
      &seen);
  EXPECT_EQ(MessageBoxA(nullptr, "Replace?", "Question", MB_YESNO), IDNO);
  EXPECT_EQ(seen.text, "Replace?");
  EXPECT_EQ(seen.caption, "Question");
  EXPECT_EQ(seen.type, MB_YESNO);
  HostSetMessageBoxHandler(nullptr, nullptr);
}

TEST(FormatMessage, GivesWordsForThePlatformsResultsCutToTheBuffer) {
  constexpr DWORD kSystem = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  char text[128] = "unwritten";
  struct Case {
    DWORD result;
    const char* words;
  };
  for (const Case& c : {Case{0x80040265, "no filter plays this kind of file or stream"},
                        Case{0x800700AA, "the device is in use by another program"},
                        Case{0x8004406E, "the file cannot be written (disk full or not writable)"}}) {
    EXPECT_EQ(FormatMessageA(kSystem, nullptr, c.result, 0, text, sizeof text, nullptr), std::strlen(c.words));
    EXPECT_STREQ(text, c.words);
  }
  EXPECT_EQ(FormatMessageA(kSystem, nullptr, 0x80040265, 0, text, 7, nullptr), 6u);
  EXPECT_STREQ(text, "no fil");
  std::strcpy(text, "unwritten");
  EXPECT_EQ(FormatMessageA(kSystem, nullptr, 0x12345678, 0, text, sizeof text, nullptr), 0u);
  EXPECT_EQ(FormatMessageA(0, nullptr, 0x80040265, 0, text, sizeof text, nullptr), 0u);
  EXPECT_EQ(FormatMessageA(kSystem, nullptr, 0x80040265, 0, text, 0, nullptr), 0u);
  EXPECT_STREQ(text, "unwritten");
}
