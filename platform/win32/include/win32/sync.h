// Kernel synchronisation: events, mutexes, critical sections, waits,
// threads and interlocked operations.
//
// Every wait and sleep goes through the platform's one clock. Finite
// time-outs and sleeps are multiplied by ORV_TIME_SCALE when it is set (a
// float factor such as 0.001), so tests can shrink long waits while the
// code keeps its real values.
//
// Threads cannot be killed safely on POSIX: TerminateThread abandons the
// thread (it is detached and stops at its next wait), and SuspendThread is a
// gate the thread passes at its waits and sleeps.
#pragma once

#include "win32/types.h"

// Access rights (accepted and ignored: every process may use every object).
#define SYNCHRONIZE 0x00100000u
#define STANDARD_RIGHTS_REQUIRED 0x000F0000u
#define EVENT_MODIFY_STATE 0x0002u
#define EVENT_ALL_ACCESS 0x001F0003u
#define MUTEX_MODIFY_STATE 0x0001u
#define MUTEX_ALL_ACCESS 0x001F0001u
#define THREAD_TERMINATE 0x0001u
#define THREAD_SUSPEND_RESUME 0x0002u
#define THREAD_ALL_ACCESS 0x001FFFFFu

// ---------------------------------------------------------------------
// Events. A named event is shared, by name, within the process: creating
// an existing name opens it (GetLastError() == ERROR_ALREADY_EXISTS, the
// flags of the second call are ignored); OpenEvent of an unknown name fails
// with ERROR_FILE_NOT_FOUND.
ORV_WIN32 HANDLE CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset,
                              BOOL bInitialState, LPCSTR lpName);
ORV_WIN32 HANDLE OpenEventA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName);
ORV_WIN32 BOOL SetEvent(HANDLE hEvent);
ORV_WIN32 BOOL ResetEvent(HANDLE hEvent);
inline HANDLE CreateEvent(LPSECURITY_ATTRIBUTES sa, BOOL manualReset, BOOL initialState,
                          LPCSTR name) {
  return CreateEventA(sa, manualReset, initialState, name);
}
inline HANDLE OpenEvent(DWORD access, BOOL inherit, LPCSTR name) {
  return OpenEventA(access, inherit, name);
}

// ---------------------------------------------------------------------
// Mutexes: recursive ownership by thread; named ones are shared by name
// within the process like events. A mutex whose owner thread ends without
// releasing it is abandoned: the next wait that takes it returns
// WAIT_ABANDONED_0 + i (and owns it).
ORV_WIN32 HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner,
                              LPCSTR lpName);
ORV_WIN32 HANDLE OpenMutexA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName);
// Fails with ERROR_NOT_OWNER when the calling thread does not own it.
ORV_WIN32 BOOL ReleaseMutex(HANDLE hMutex);
inline HANDLE CreateMutex(LPSECURITY_ATTRIBUTES sa, BOOL initialOwner, LPCSTR name) {
  return CreateMutexA(sa, initialOwner, name);
}
inline HANDLE OpenMutex(DWORD access, BOOL inherit, LPCSTR name) {
  return OpenMutexA(access, inherit, name);
}

// ---------------------------------------------------------------------
// Waits on events, mutexes and threads. Wait-any returns WAIT_OBJECT_0 + i
// for the lowest signalled index and consumes only that object; wait-all
// returns WAIT_OBJECT_0 when all are signalled at once and consumes all.
// An abandoned mutex gives WAIT_ABANDONED_0 + i. A bad handle, a count of 0
// or above MAXIMUM_WAIT_OBJECTS gives WAIT_FAILED (GetLastError() set).
ORV_WIN32 DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
ORV_WIN32 DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                       DWORD dwMilliseconds);
ORV_WIN32 void Sleep(DWORD dwMilliseconds);

// ---------------------------------------------------------------------
// Critical sections: recursive locks within the process. The record keeps
// the Windows field order with pointer-sized fields; the lock itself lives
// in a block that InitializeCriticalSection allocates (DebugInfo).
typedef struct _RTL_CRITICAL_SECTION {
  void* DebugInfo;
  LONG LockCount;
  LONG RecursionCount;
  HANDLE OwningThread;
  HANDLE LockSemaphore;
  ULONG_PTR SpinCount;
} CRITICAL_SECTION, *LPCRITICAL_SECTION, *PCRITICAL_SECTION, RTL_CRITICAL_SECTION;

ORV_WIN32 void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
ORV_WIN32 BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection,
                                                     DWORD dwSpinCount);
ORV_WIN32 void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
ORV_WIN32 void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
ORV_WIN32 BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
ORV_WIN32 void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

// ---------------------------------------------------------------------
// Threads.
typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID lpThreadParameter);
typedef LPTHREAD_START_ROUTINE PTHREAD_START_ROUTINE;

#define CREATE_SUSPENDED 0x00000004u
#define STACK_SIZE_PARAM_IS_A_RESERVATION 0x00010000u
#define STILL_ACTIVE 259u

#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF

#define IDLE_PRIORITY_CLASS 0x00000040u
#define BELOW_NORMAL_PRIORITY_CLASS 0x00004000u
#define NORMAL_PRIORITY_CLASS 0x00000020u
#define ABOVE_NORMAL_PRIORITY_CLASS 0x00008000u
#define HIGH_PRIORITY_CLASS 0x00000080u
#define REALTIME_PRIORITY_CLASS 0x00000100u

// The stack size is rounded up to the POSIX minimum (0: the default). With
// CREATE_SUSPENDED the thread and its id exist at once, but its routine
// starts only at the first ResumeThread that brings the count to 0.
ORV_WIN32 HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                              LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                              DWORD dwCreationFlags, LPDWORD lpThreadId);
// Both return the previous suspend count, or (DWORD)-1 on a bad handle.
// A suspended thread stops at its next wait or sleep (or before it starts).
ORV_WIN32 DWORD ResumeThread(HANDLE hThread);
ORV_WIN32 DWORD SuspendThread(HANDLE hThread);
ORV_WIN32 DWORD GetCurrentThreadId();
// A pseudo handle meaning "the calling thread", valid in the calls below.
ORV_WIN32 HANDLE GetCurrentThread();
[[noreturn]] ORV_WIN32 void ExitThread(DWORD dwExitCode);
// Abandons the thread: from now on its exit code is dwExitCode and its
// handle is signalled, and the caller goes on at once. The thread stops
// for good at its next wait, sleep or critical section (before it looks at
// any handle), abandoning the mutexes it owns; it runs no more of its code
// (its frames are not unwound). A thread that never started just ends.
// Terminating the calling thread ends it like ExitThread.
ORV_WIN32 BOOL TerminateThread(HANDLE hThread, DWORD dwExitCode);
// STILL_ACTIVE while the thread runs.
ORV_WIN32 BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);
// Accepted and remembered; they have no effect on scheduling.
ORV_WIN32 BOOL SetThreadPriority(HANDLE hThread, int nPriority);
ORV_WIN32 int GetThreadPriority(HANDLE hThread);

// ---------------------------------------------------------------------
// Interlocked operations on 32-bit words, full barriers. Increment and
// Decrement return the new value, the others the previous one.
inline LONG InterlockedIncrement(LONG volatile* addend) {
  return __atomic_add_fetch(addend, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(LONG volatile* addend) {
  return __atomic_sub_fetch(addend, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchange(LONG volatile* target, LONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchangeAdd(LONG volatile* addend, LONG value) {
  return __atomic_fetch_add(addend, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedCompareExchange(LONG volatile* destination, LONG exchange,
                                       LONG comparand) {
  __atomic_compare_exchange_n(destination, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
  return comparand;
}
inline PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline PVOID InterlockedCompareExchangePointer(PVOID volatile* destination, PVOID exchange,
                                               PVOID comparand) {
  __atomic_compare_exchange_n(destination, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
  return comparand;
}
