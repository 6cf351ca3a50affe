#include "kernel_object.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace {

// Handle values are issued from a counter and never reused, so a handle kept
// after CloseHandle cannot reach an object created later, even one that the
// allocator placed at the closed object's address. Steps of four keep the
// values clear of null and of INVALID_HANDLE_VALUE; a 64-bit counter does not
// run out.
constexpr uintptr_t kHandleStep = 4;

struct HandleTable {
  std::mutex lock;
  uintptr_t lastHandle = 0;
  std::unordered_map<HANDLE, std::shared_ptr<KernelObject>> objects;
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable();  // outlives every thread that may still close a handle
  return *table;
}

}  // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
  if (!object) return nullptr;
  HandleTable& table = Table();
  std::lock_guard guard(table.lock);
  table.lastHandle += kHandleStep;
  HANDLE handle = reinterpret_cast<HANDLE>(table.lastHandle);
  table.objects.emplace(handle, std::move(object));
  return handle;
}

std::shared_ptr<KernelObject> LookUpHandle(HANDLE handle) {
  HandleTable& table = Table();
  std::lock_guard guard(table.lock);
  auto it = table.objects.find(handle);
  return it == table.objects.end() ? nullptr : it->second;
}

BOOL CloseHandle(HANDLE handle) {
  std::shared_ptr<KernelObject> closing;  // destroyed outside the lock
  HandleTable& table = Table();
  std::lock_guard guard(table.lock);
  auto it = table.objects.find(handle);
  if (it == table.objects.end()) return FALSE;
  closing = std::move(it->second);
  table.objects.erase(it);
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  std::shared_ptr<KernelObject> object = LookUpHandle(handle);
  return object ? object->Wait(milliseconds) : WAIT_FAILED;
}
