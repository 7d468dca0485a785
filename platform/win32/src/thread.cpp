// Threads on POSIX threads. Every thread is detached: its handle is
// signalled by the thread's own end, never by a join. A thread cannot be
// killed safely, so TerminateThread abandons it (it leaves at its next
// wait), and suspension is a gate the thread passes at its waits.
//
// A thread keeps the library that holds its start routine loaded until it
// has ended: a library whose last FreeLibrary comes while a thread it
// started still runs (or was abandoned inside its frames) stays mapped,
// and the thread's end unloads it.
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <thread>

#include "module_internal.h"
#include "sync_internal.h"
#include "win32/sync.h"
#include "win32/system.h"

namespace orv::win32 {
namespace {

// Thread ids are ours, so that a suspended thread has its id before it
// runs: non-zero multiples of 4, never reused within the process.
DWORD NewThreadId() {
  static std::atomic<DWORD> next{0x104};
  return next.fetch_add(4, std::memory_order_relaxed);
}

// A reference of our own to the loaded object that holds `code`, so that
// it stays mapped while a thread runs there; null for the executable (it
// never goes) and for code outside any loaded object.
void* PinModuleOf(const void* code) {
  Dl_info info;
  if (!dladdr(code, &info) || !info.dli_fname || !*info.dli_fname || info.dli_fbase == ExecutableBase())
    return nullptr;
  void* pin = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
  if (!pin) return nullptr;
  if (BaseOfHandle(pin) != info.dli_fbase) {
    dlclose(pin);  // another object under that name
    return nullptr;
  }
  return pin;
}

// The calling thread's record; its destructor ends the record when the
// thread ends, whichever way (return, ExitThread, end of a foreign thread).
// Thread-local destructors run in the reverse order of their making, and
// this slot is made first, so every other one (those of the pinned
// library included) has run when it lets the library go.
struct ThreadSlot {
  ThreadRecord* record = nullptr;  // one reference
  DWORD exitCode = 0;
  void* pin = nullptr;  // the start routine's library (PinModuleOf)
  ~ThreadSlot() {
    // Unloaded before the handle is signalled: whoever waited for the
    // thread may count on the library being gone with its last reference.
    if (pin) dlclose(pin);
    pin = nullptr;
    if (!record) return;
    FinishThread(record, exitCode);
    record->Release();
    record = nullptr;
  }
};
thread_local ThreadSlot t_slot;

struct StartBlock {
  ThreadRecord* record;  // one reference, handed to the thread's slot
  LPTHREAD_START_ROUTINE routine;
  LPVOID parameter;
  void* pin;  // handed to the thread's slot
};

void* ThreadMain(void* arg) {
  StartBlock start = *static_cast<StartBlock*>(arg);
  delete static_cast<StartBlock*>(arg);
  t_slot.record = start.record;
  t_slot.pin = start.pin;
  {
    std::unique_lock<std::mutex> lock(SyncLock());
    // Terminated before it ever ran: none of its code is on the stack, so
    // the thread can simply end.
    if (!PassGate(lock, start.record)) return nullptr;
  }
  t_slot.exitCode = start.routine(start.parameter);
  return nullptr;
}

// The stack a thread gets for the size asked. A size without
// STACK_SIZE_PARAM_IS_A_RESERVATION is only the committed part of a
// reservation that is never smaller than the default of 1 MiB, so the
// thread gets at least that; every size is rounded up to whole pages and
// to the POSIX minimum.
size_t StackBytes(SIZE_T requested, DWORD flags) {
  size_t size = requested;
  if (!(flags & STACK_SIZE_PARAM_IS_A_RESERVATION)) size = std::max<size_t>(size, 1u << 20);
  size = std::max<size_t>(size, PTHREAD_STACK_MIN);
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return (size + page - 1) / page * page;
}

}  // namespace

ThreadRecord* CurrentThread() {
  if (!t_slot.record) {
    auto* record = new ThreadRecord;
    record->AddRef();
    record->id = NewThreadId();
    t_slot.record = record;
  }
  return t_slot.record;
}

bool PassGate(std::unique_lock<std::mutex>& lock, ThreadRecord* self) {
  while (self->suspendCount > 0 && !self->terminated) SyncSignal().wait(lock);
  return !self->terminated;
}

void StopTerminatedThread(ThreadRecord* self) {
  FinishThread(self, STILL_ACTIVE);  // the code was recorded by TerminateThread
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

void StopIfTerminated() {
  ThreadRecord* self = t_slot.record;
  if (self && self->terminated.load(std::memory_order_acquire)) StopTerminatedThread(self);
}

void LeaveThread(DWORD exitCode) {
  t_slot.exitCode = exitCode;
  pthread_exit(nullptr);
}

void FinishThread(ThreadRecord* t, DWORD exitCode) {
  std::vector<MutexObject*> abandoned;
  {
    std::lock_guard<std::mutex> g(SyncLock());
    if (!t->finished) {
      t->finished = true;
      t->exitCode = exitCode;
    }
    abandoned = AbandonMutexesLocked(t);
  }
  SyncSignal().notify_all();
  DropMutexReferences(abandoned);
}

Ref<ThreadRecord> LookupThread(HANDLE h) {
  if (h == GetCurrentThread()) {
    ThreadRecord* self = CurrentThread();
    self->AddRef();
    return Ref<ThreadRecord>(self);
  }
  return LookupAs<ThreadRecord>(h, ObjectKind::Thread);
}

}  // namespace orv::win32

using namespace orv::win32;

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T dwStackSize, LPTHREAD_START_ROUTINE lpStartAddress,
                    LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId) {
  if (!lpStartAddress) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* record = new ThreadRecord;
  record->id = NewThreadId();
  record->suspendCount = (dwCreationFlags & CREATE_SUSPENDED) ? 1 : 0;
  HANDLE h = NewHandle(record);
  record->AddRef();  // the thread's own reference
  if (lpThreadId) *lpThreadId = record->id;

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (dwStackSize != 0) pthread_attr_setstacksize(&attr, StackBytes(dwStackSize, dwCreationFlags));
  // Taken here, by the caller, which runs in that library: it cannot be
  // freed before the thread holds it.
  auto* start = new StartBlock{record, lpStartAddress, lpParameter,
                               PinModuleOf(reinterpret_cast<const void*>(lpStartAddress))};
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, ThreadMain, start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    if (start->pin) dlclose(start->pin);
    delete start;
    record->Release();
    CloseHandle(h);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return h;
}

DWORD ResumeThread(HANDLE hThread) {
  Ref<ThreadRecord> t = LookupThread(hThread);
  if (!t) {
    SetLastError(ERROR_INVALID_HANDLE);
    return static_cast<DWORD>(-1);
  }
  DWORD previous;
  {
    std::lock_guard<std::mutex> g(SyncLock());
    previous = t->suspendCount;
    if (previous > 0) --t->suspendCount;
  }
  if (previous == 1) SyncSignal().notify_all();
  return previous;
}

DWORD SuspendThread(HANDLE hThread) {
  Ref<ThreadRecord> t = LookupThread(hThread);
  if (!t) {
    SetLastError(ERROR_INVALID_HANDLE);
    return static_cast<DWORD>(-1);
  }
  constexpr DWORD kMaxSuspendCount = 127;
  std::unique_lock<std::mutex> lock(SyncLock());
  DWORD previous = t->suspendCount;
  if (previous >= kMaxSuspendCount) {
    SetLastError(156);  // ERROR_SIGNAL_REFCOUNT_EXCEEDED
    return static_cast<DWORD>(-1);
  }
  ++t->suspendCount;
  // A thread that suspends itself stops here until another resumes it.
  if (t.get() == CurrentThread() && !PassGate(lock, t.get())) {
    lock.unlock();
    StopTerminatedThread(t.get());
  }
  return previous;
}

DWORD GetCurrentThreadId() { return CurrentThread()->id; }

HANDLE GetCurrentThread() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2)); }

void ExitThread(DWORD dwExitCode) { LeaveThread(dwExitCode); }

BOOL TerminateThread(HANDLE hThread, DWORD dwExitCode) {
  Ref<ThreadRecord> t = LookupThread(hThread);
  if (!t) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> g(SyncLock());
    if (!t->finished) {
      t->finished = true;
      t->exitCode = dwExitCode;
      t->terminated = true;
    }
  }
  SyncSignal().notify_all();
  if (t.get() == CurrentThread()) {
    t = Ref<ThreadRecord>();
    LeaveThread(dwExitCode);
  }
  return TRUE;
}

BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
  Ref<ThreadRecord> t = LookupThread(hThread);
  if (!t || !lpExitCode) {
    SetLastError(t ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> g(SyncLock());
  *lpExitCode = t->finished ? t->exitCode : STILL_ACTIVE;
  return TRUE;
}

BOOL SetThreadPriority(HANDLE hThread, int nPriority) {
  Ref<ThreadRecord> t = LookupThread(hThread);
  if (!t) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const bool valid = nPriority == THREAD_PRIORITY_IDLE || nPriority == THREAD_PRIORITY_TIME_CRITICAL ||
                     (nPriority >= THREAD_PRIORITY_LOWEST && nPriority <= THREAD_PRIORITY_HIGHEST);
  if (!valid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> g(SyncLock());
  t->priority = nPriority;
  return TRUE;
}

int GetThreadPriority(HANDLE hThread) {
  Ref<ThreadRecord> t = LookupThread(hThread);
  if (!t) {
    SetLastError(ERROR_INVALID_HANDLE);
    return THREAD_PRIORITY_ERROR_RETURN;
  }
  std::lock_guard<std::mutex> g(SyncLock());
  return t->priority;
}
