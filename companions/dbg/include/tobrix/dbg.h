// The debug-print companion: printf-like formatting of the conversions the
// library uses, written exactly as formatted and serialised across threads.
#pragma once

#include <cstddef>

extern "C" {

// Conversions: %d %u %x %X %#x %04x (flags, width), %p, %s, %S (zero-terminated
// UTF-16, printed as UTF-8), %I64d, %%. Anything else is printed as it stands.
// Returns the number of bytes of the formatted text.
int dbg(const char* format, ...) __attribute__((visibility("default")));

// Receives each call's whole text; called with a lock held, so never in
// pieces and never interleaved with another call's text.
typedef void (*DbgSink)(const char* text, size_t length, void* context);

// Installs a sink (null restores the default, which follows TOBRIX_DBG:
// "stderr", a file path to append to, or unset for nowhere).
void dbg_set_sink(DbgSink sink, void* context) __attribute__((visibility("default")));
}
