/*
 * Maps handle values to kernel objects in one table for the process, guarded by a mutex, and keeps
 * the last error code per thread. NewHandle takes a reference for the table's entry, LookupHandle
 * finds the object again, and CloseHandle removes the entry and drops that reference.
 */
#include <mutex>
#include <unordered_map>

#include "object.h"
#include "win32/handles.h"
#include "win32/modules.h"

namespace orv::win32 {
namespace {

struct HandleTable {
  std::mutex lock;
  std::unordered_map<uintptr_t, KernelObject*> objects;
  uintptr_t next = 0x1000;
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable;  // lives until the process ends
  return *table;
}

}  // namespace

HANDLE NewHandle(KernelObject* object) {
  HandleTable& t = Table();
  object->AddRef();
  std::lock_guard<std::mutex> g(t.lock);
  uintptr_t value = t.next;
  t.next += 4;
  t.objects.emplace(value, object);
  return reinterpret_cast<HANDLE>(value);
}

Ref<KernelObject> LookupHandle(HANDLE h) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(h));
  if (it == t.objects.end()) return Ref<KernelObject>();
  // Taken under the lock, because another thread's CloseHandle could otherwise release the object
  // first.
  it->second->AddRef();
  return Ref<KernelObject>(it->second);
}

}  // namespace orv::win32

using namespace orv::win32;

BOOL CloseHandle(HANDLE h) {
  HandleTable& t = Table();
  KernelObject* object = nullptr;
  {
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(h));
    if (it != t.objects.end()) {
      object = it->second;
      t.objects.erase(it);
    }
  }
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Runs after the lock is dropped, so object code called here can use the table without
  // deadlocking on the non-recursive mutex.
  object->OnHandleClosed();
  object->Release();
  return TRUE;
}

namespace {
ORV_LOADED_THREAD_LOCAL DWORD g_lastError = 0;
}

DWORD GetLastError() { return g_lastError; }
void SetLastError(DWORD code) { g_lastError = code; }
