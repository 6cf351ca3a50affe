/*
 * Backs each critical section with a heap-allocated recursive mutex, which its owner must leave as
 * often as it enters.
 */
#include <platform/win32.h>

#include <new>

void InitializeCriticalSection(CRITICAL_SECTION* cs) {
  if (cs) cs->lock = new std::recursive_mutex();
}

void EnterCriticalSection(CRITICAL_SECTION* cs) {
  if (cs && cs->lock) cs->lock->lock();
}

BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs) {
  return cs && cs->lock && cs->lock->try_lock() ? TRUE : FALSE;
}

void LeaveCriticalSection(CRITICAL_SECTION* cs) {
  if (cs && cs->lock) cs->lock->unlock();
}

void DeleteCriticalSection(CRITICAL_SECTION* cs) {
  if (!cs) return;
  delete cs->lock;
  // Null makes later enters do nothing and TryEnterCriticalSection return FALSE.
  cs->lock = nullptr;
}
