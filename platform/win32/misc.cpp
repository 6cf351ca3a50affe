#include <platform/host.h>
#include <platform/win32.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

void Sleep(DWORD milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

BOOL DeleteFileA(LPCSTR path) {
  return path && unlink(path) == 0 ? TRUE : FALSE;
}

BOOL SetRect(RECT* rect, int left, int top, int right, int bottom) {
  if (!rect) return FALSE;
  *rect = RECT{left, top, right, bottom};
  return TRUE;
}

namespace {

std::mutex g_messageBoxLock;
MessageBoxHandler g_messageBoxHandler = nullptr;
void* g_messageBoxContext = nullptr;

}  // namespace

void HostSetMessageBoxHandler(MessageBoxHandler handler, void* context) {
  std::lock_guard guard(g_messageBoxLock);
  g_messageBoxHandler = handler;
  g_messageBoxContext = context;
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  MessageBoxHandler handler;
  void* context;
  {
    std::lock_guard guard(g_messageBoxLock);
    handler = g_messageBoxHandler;
    context = g_messageBoxContext;
  }
  if (handler) return handler(owner, text ? text : "", caption ? caption : "", type, context);
  std::fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
  return IDOK;
}
