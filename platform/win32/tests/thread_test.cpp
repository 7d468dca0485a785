// Threads: creation, suspension, exit codes, termination and waits on
// thread handles.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "win32/win32.h"

namespace {

// Polls until `done` holds or about five seconds pass.
template <class Pred>
bool Eventually(Pred done) {
  // The limit counts polls, not time: each round sleeps at least 1 ms, so on a loaded machine the
  // wait can last well over five seconds.
  for (int i = 0; i < 5000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// Lives on the test's stack while the thread writes to it, so a test must see the thread ended
// before it returns. `release` is not atomic and has to be set before CreateThread.
struct Probe {
  std::atomic<bool> ran{false};
  std::atomic<DWORD> idSeen{0};
  HANDLE release = nullptr;
};

// The id is stored before `ran`, so whoever sees `ran` true also sees the id. With no `release`
// event the routine returns 42 at once; with one it stays alive until the event is set.
DWORD WINAPI RecordAndReturn(LPVOID p) {
  auto* probe = static_cast<Probe*>(p);
  probe->idSeen = GetCurrentThreadId();
  probe->ran = true;
  if (probe->release) WaitForSingleObject(probe->release, INFINITE);
  return 42;
}

TEST(Threads, ASuspendedThreadHasItsIdButDoesNotRunBeforeResume) {
  Probe probe;
  DWORD id = 0;
  HANDLE t = CreateThread(nullptr, 0, RecordAndReturn, &probe, CREATE_SUSPENDED, &id);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(id, 0u);
  // Gives a thread that wrongly started the time to show itself in `ran`.
  Sleep(50);
  EXPECT_FALSE(probe.ran);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);
  // ResumeThread returns the suspend count from before the call: 1 for a thread created suspended,
  // and 0 below once it has ended, which is not the failure value DWORD(-1).
  EXPECT_EQ(ResumeThread(t), 1u);
  ASSERT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  EXPECT_TRUE(probe.ran);
  EXPECT_EQ(probe.idSeen, id);
  EXPECT_EQ(ResumeThread(t), 0u);
  CloseHandle(t);
}

// The count is 1 at creation, 2 after SuspendThread (which returns the old 1), 1 after the first
// resume (returns 2) and 0 after the second (returns 1); the thread may run only at 0.
TEST(Threads, SuspendCountsNestAndOnlyTheLastResumeStartsTheThread) {
  Probe probe;
  HANDLE t = CreateThread(nullptr, 0, RecordAndReturn, &probe, CREATE_SUSPENDED, nullptr);
  EXPECT_EQ(SuspendThread(t), 1u);
  EXPECT_EQ(ResumeThread(t), 2u);
  Sleep(20);
  EXPECT_FALSE(probe.ran);
  EXPECT_EQ(ResumeThread(t), 1u);
  EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  EXPECT_TRUE(probe.ran);
  CloseHandle(t);
}

TEST(Threads, AWaitOnAThreadHandleReturnsWhenItEndsWithItsExitCode) {
  Probe probe;
  // The unset event holds the routine open, so the 30 ms wait must time out and the exit code
  // still reads STILL_ACTIVE.
  probe.release = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  HANDLE t = CreateThread(nullptr, 0, RecordAndReturn, &probe, 0, nullptr);
  EXPECT_EQ(WaitForSingleObject(t, 30), WAIT_TIMEOUT);
  DWORD code = 0;
  GetExitCodeThread(t, &code);
  EXPECT_EQ(code, STILL_ACTIVE);
  SetEvent(probe.release);
  EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);  // stays signalled
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 42u);
  CloseHandle(t);
  CloseHandle(probe.release);
}

// ExitThread does not return, so 7 becomes the exit code without a return statement.
DWORD WINAPI ExitEarly(LPVOID p) {
  static_cast<std::atomic<int>*>(p)->store(1);
  ExitThread(7);
}

TEST(Threads, ExitThreadEndsTheThreadWithItsCode) {
  std::atomic<int> reached{0};
  HANDLE t = CreateThread(nullptr, 0, ExitEarly, &reached, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(t, &code);
  EXPECT_EQ(code, 7u);
  EXPECT_EQ(reached, 1);
  CloseHandle(t);
}

// `loops` is a progress counter in Loop; in HoldMutexAndWaitForever its step to 1 tells the test
// that the mutex is held.
struct Worker {
  std::atomic<long> loops{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> unwound{false};
  HANDLE never = nullptr;
  HANDLE mutex = nullptr;
};

// Marks the end of the routine's frame when it unwinds.
struct UnwindMark {
  std::atomic<bool>* flag;
  ~UnwindMark() { *flag = true; }
};

DWORD WINAPI Loop(LPVOID p) {
  auto* w = static_cast<Worker*>(p);
  UnwindMark mark{&w->unwound};
  while (!w->stop) {
    ++w->loops;
    Sleep(1);
  }
  return 0;
}

TEST(Threads, SuspensionIsAGateAtTheThreadsWaits) {
  Worker w;
  HANDLE t = CreateThread(nullptr, 0, Loop, &w, 0, nullptr);
  ASSERT_TRUE(Eventually([&] { return w.loops > 3; }));
  EXPECT_EQ(SuspendThread(t), 0u);
  // It reaches its next sleep and stops there: the count stands still.
  ASSERT_TRUE(Eventually([&] {
    // A running loop would normally add several rounds in 10 ms, so two equal readings mean that
    // it stands at the gate.
    const long before = w.loops;
    Sleep(10);
    return w.loops == before;
  }));
  long held = w.loops;
  Sleep(50);
  // One more round is tolerated, for a thread that was merely slow between the two readings and
  // had not yet reached its sleep.
  EXPECT_LE(w.loops - held, 1);
  EXPECT_EQ(ResumeThread(t), 1u);
  EXPECT_TRUE(Eventually([&] { return w.loops > held + 3; }));
  w.stop = true;
  EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  CloseHandle(t);
}

DWORD WINAPI HoldMutexAndWaitForever(LPVOID p) {
  auto* w = static_cast<Worker*>(p);
  UnwindMark mark{&w->unwound};
  WaitForSingleObject(w->mutex, INFINITE);
  ++w->loops;
  WaitForSingleObject(w->never, INFINITE);
  w->loops = 100;  // never reached: the thread stops inside the wait
  return 1;
}

TEST(Threads, TerminateThreadAbandonsTheThread) {
  Worker w;
  w.never = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  w.mutex = CreateMutex(nullptr, FALSE, nullptr);
  HANDLE t = CreateThread(nullptr, 0, HoldMutexAndWaitForever, &w, 0, nullptr);
  ASSERT_TRUE(Eventually([&] { return w.loops == 1; }));
  ASSERT_TRUE(TerminateThread(t, 77));
  // The caller goes on at once: the handle is signalled, the code given.
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 77u);
  // The thread stops at its wait: the mutex it held is abandoned, and none
  // of its code runs again, not even the cleanups of its frames.
  EXPECT_EQ(WaitForSingleObject(w.mutex, 5000), WAIT_ABANDONED_0);
  Sleep(20);
  EXPECT_EQ(w.loops, 1);
  EXPECT_FALSE(w.unwound);
  // A wait that ends with WAIT_ABANDONED_0 still hands over ownership, so the mutex now belongs to
  // the test thread and is released before its handle is closed.
  ReleaseMutex(w.mutex);
  CloseHandle(t);
  CloseHandle(w.never);
  CloseHandle(w.mutex);
}

struct Poller {
  HANDLE tick = nullptr;
  std::atomic<long> rounds{0};
  std::atomic<bool> sawFailure{false};
};

DWORD WINAPI PollUntilStopped(LPVOID p) {
  auto* poller = static_cast<Poller*>(p);
  for (;;) {
    // Nobody sets `tick`, so the wait normally ends by its 1 ms timeout; WAIT_FAILED is what a
    // closed handle would give. `rounds` grows after the wait, so a thread stopped inside it adds
    // nothing.
    if (WaitForSingleObject(poller->tick, 1) == WAIT_FAILED) poller->sawFailure = true;
    ++poller->rounds;
  }
}

TEST(Threads, ATerminatedThreadStopsBeforeUsingHandlesItsTerminatorClosed) {
  Poller poller;
  poller.tick = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  HANDLE t = CreateThread(nullptr, 0, PollUntilStopped, &poller, 0, nullptr);
  ASSERT_TRUE(Eventually([&] { return poller.rounds > 3; }));
  ASSERT_TRUE(TerminateThread(t, DWORD(-1)));
  const long atTermination = poller.rounds;
  CloseHandle(poller.tick);  // as the code does right after terminating
  Sleep(40);
  // At most the round it was in when terminated completes.
  EXPECT_LE(poller.rounds - atTermination, 1);
  EXPECT_FALSE(poller.sawFailure);
  DWORD code = 0;
  GetExitCodeThread(t, &code);
  EXPECT_EQ(code, 0xFFFFFFFFu);
  CloseHandle(t);
}

TEST(Threads, ATerminatedSuspendedThreadNeverRuns) {
  Probe probe;
  HANDLE t = CreateThread(nullptr, 0, RecordAndReturn, &probe, CREATE_SUSPENDED, nullptr);
  // The suspend count is still 1 here: termination has to signal the handle without the thread
  // being resumed.
  ASSERT_TRUE(TerminateThread(t, 5));
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);
  Sleep(20);
  EXPECT_FALSE(probe.ran);
  DWORD code = 0;
  GetExitCodeThread(t, &code);
  EXPECT_EQ(code, 5u);
  CloseHandle(t);
}

TEST(Threads, StackSizesFromTinyToLargeAreAccepted) {
  const SIZE_T sizes[] = {1, 4096, 64 * 1024, 8u << 20};
  for (SIZE_T size : sizes) {
    for (DWORD flags : {0u, STACK_SIZE_PARAM_IS_A_RESERVATION}) {
      Probe probe;
      HANDLE t = CreateThread(nullptr, size, RecordAndReturn, &probe, flags, nullptr);
      ASSERT_NE(t, nullptr) << size;
      EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0) << size;
      EXPECT_TRUE(probe.ran) << size;
      CloseHandle(t);
    }
  }
}

TEST(Threads, CurrentThreadIdsDifferAndThePseudoHandleWorks) {
  DWORD mine = GetCurrentThreadId();
  EXPECT_EQ(mine, GetCurrentThreadId());
  std::atomic<DWORD> other{0};
  std::thread([&] { other = GetCurrentThreadId(); }).join();
  EXPECT_NE(other, 0u);
  EXPECT_NE(other, mine);
  DWORD code = 0;
  // The pseudo handle stands for the calling thread, which is running: hence STILL_ACTIVE and a
  // zero wait that times out. It needs no CloseHandle.
  ASSERT_TRUE(GetExitCodeThread(GetCurrentThread(), &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(GetCurrentThread(), 0), WAIT_TIMEOUT);
}

TEST(Threads, PrioritiesAreAcceptedAndRemembered) {
  Probe probe;
  HANDLE t = CreateThread(nullptr, 0, RecordAndReturn, &probe, CREATE_SUSPENDED, nullptr);
  // The thread stays suspended, and so alive, through all the cases. 3 and -7 lie between the
  // named levels (-15, -2 to 2, and 15) and must be refused.
  struct Case {
    int priority;
    BOOL accepted;
  } cases[] = {{THREAD_PRIORITY_IDLE, TRUE},          {THREAD_PRIORITY_LOWEST, TRUE},
               {THREAD_PRIORITY_HIGHEST, TRUE},       {THREAD_PRIORITY_TIME_CRITICAL, TRUE},
               {THREAD_PRIORITY_ABOVE_NORMAL, TRUE},  {3, FALSE},
               {-7, FALSE}};
  for (const Case& c : cases) {
    EXPECT_EQ(SetThreadPriority(t, c.priority), c.accepted) << c.priority;
    if (c.accepted) {
      EXPECT_EQ(GetThreadPriority(t), c.priority);
    }
  }
  EXPECT_EQ(GetThreadPriority(nullptr), THREAD_PRIORITY_ERROR_RETURN);
  // Lets the thread run to its end before `probe`, which it writes to, goes out of scope.
  ResumeThread(t);
  WaitForSingleObject(t, 5000);
  CloseHandle(t);
}

TEST(Threads, BadHandlesAndArgumentsFail) {
  HANDLE ev = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(ResumeThread(ev), DWORD(-1));  // not a thread
  EXPECT_EQ(SuspendThread(nullptr), DWORD(-1));
  DWORD code = 0;
  EXPECT_FALSE(GetExitCodeThread(ev, &code));
  EXPECT_FALSE(TerminateThread(nullptr, 1));
  // Cleared so that the code read below comes from this CreateThread and not from the failed calls
  // above.
  SetLastError(0);
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  CloseHandle(ev);
}

}  // namespace
