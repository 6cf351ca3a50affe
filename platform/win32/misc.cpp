/*
 * Small Win32 calls carried out with the host's own means: a sleep, a file deletion, a rectangle
 * fill, and a message box that goes to the handler the host installed.
 */
#include <platform/host.h>
#include <platform/win32.h>

#include "host_handler.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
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

HostHandler<MessageBoxHandler> g_messageBox;

}  // namespace

void HostSetMessageBoxHandler(MessageBoxHandler handler, void* context) {
  g_messageBox.Install(handler, context);
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  const auto [handler, context] = g_messageBox.Get();
  if (handler) return handler(owner, text ? text : "", caption ? caption : "", type, context);
  // With no handler there is nobody to ask, so the text goes to stderr and the caller gets IDOK
  // whatever `type` holds.
  std::fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
  return IDOK;
}
