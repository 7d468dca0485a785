// Internal machinery shared by events, mutexes, waits and threads.
//
// Every waitable object keeps its state under one process-wide lock, and
// every change of state wakes all waiters through one condition variable;
// each waiter re-checks what it waits for. That keeps wait-all, wait-any,
// suspension and abandonment simple and race-free; the system runs a
// handful of threads, so the broadcast costs nothing that matters.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "object.h"
#include "win32/handles.h"
#include "win32/sync.h"

namespace orv::win32 {

// The one clock of every wait, sleep, tick count and performance counter.
using Clock = std::chrono::steady_clock;
Clock::time_point Now();
// The real time-out in milliseconds as a duration, scaled by ORV_TIME_SCALE.
Clock::duration ScaledDuration(DWORD milliseconds);
// Reads ORV_TIME_SCALE again (it is read once, at first use); for tests.
ORV_WIN32 void ReloadTimeScaleForTest();

std::mutex& SyncLock();
std::condition_variable& SyncSignal();

struct ThreadRecord;

// A kernel object a thread can wait on. Both calls run under SyncLock().
class Waitable : public KernelObject {
 public:
  using KernelObject::KernelObject;
  virtual bool IsSignaled(const ThreadRecord* waiter) const = 0;
  // Takes the signal (resets an auto-reset event, takes a mutex). Returns
  // true when it took over an abandoned mutex.
  virtual bool Acquire(ThreadRecord* waiter) = 0;
};

class MutexObject;

// The state of one thread: made by CreateThread for our threads, made on
// first use for every other thread (the main thread, std::thread, ...).
struct ThreadRecord final : Waitable {
  ThreadRecord() : Waitable(ObjectKind::Thread) {}
  bool IsSignaled(const ThreadRecord*) const override { return finished; }
  bool Acquire(ThreadRecord*) override { return false; }

  DWORD id = 0;
  // Guarded by SyncLock():
  DWORD suspendCount = 0;
  bool finished = false;    // the handle is signalled
  // Abandoned by TerminateThread: stop at the next wait. Written under
  // SyncLock(), read without it as well.
  std::atomic<bool> terminated{false};
  DWORD exitCode = STILL_ACTIVE;
  int priority = 0;
  std::vector<MutexObject*> owned;  // one reference each
};

// The calling thread's record (never null).
ThreadRecord* CurrentThread();
// Blocks while the calling thread is suspended. Returns false when the
// thread was terminated instead (the caller then stops it). Called with
// SyncLock() held by `lock`.
bool PassGate(std::unique_lock<std::mutex>& lock, ThreadRecord* self);
// Ends the calling thread now, unwinding its frames (ExitThread). Must be
// called without SyncLock() held.
[[noreturn]] void LeaveThread(DWORD exitCode);
// Stops a terminated thread for good at a wait: the mutexes it owns are
// abandoned and it never runs another line of its code, as if it had been
// killed there. It does not unwind: its frames' cleanups would run after
// the terminating thread went on (and may already have freed what they
// touch), and an unwind through a noexcept frame would end the process.
// Must be called without SyncLock() held.
[[noreturn]] void StopTerminatedThread(ThreadRecord* self);
// Stops the calling thread here if it was terminated.
void StopIfTerminated();
// Marks a thread finished, abandons the mutexes it owns and wakes waiters.
void FinishThread(ThreadRecord* t, DWORD exitCode);

// Looks up a handle for waiting: events, mutexes and threads, and the
// pseudo handle of the calling thread.
Ref<Waitable> LookupWaitable(HANDLE h);
Ref<ThreadRecord> LookupThread(HANDLE h);

// Releases the calling thread's ownership of the mutexes a finishing
// thread holds, marking them abandoned. Runs under SyncLock(); returns
// the references to drop once the lock is released.
std::vector<MutexObject*> AbandonMutexesLocked(ThreadRecord* t);
void DropMutexReferences(const std::vector<MutexObject*>& list);

}  // namespace orv::win32
