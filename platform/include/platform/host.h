// What a Linux host installs in place of the Windows user interface. Tests
// use the same calls.
#pragma once

#include <platform/types.h>

// Answers a message box: returns IDOK, IDCANCEL, IDYES or IDNO.
using MessageBoxHandler = int (*)(HWND owner, const char* text, const char* caption, UINT type, void* context);

// Installs the handler with the context it is called with; null removes it.
void HostSetMessageBoxHandler(MessageBoxHandler handler, void* context);
