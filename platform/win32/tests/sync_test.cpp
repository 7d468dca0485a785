// Events, mutexes, waits and critical sections.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <unistd.h>

#include "win32/win32.h"

namespace {

// A name no other test process running at the same time uses.
std::string UniqueName(const char* stem) {
  // The counter is a plain int, so calls must come from one thread at a time. The process id
  // separates processes and the serial separates calls within one: "closing" could give
  // closing-4711-1 and the next call with "ev" ev-4711-2.
  static int serial = 0;
  return std::string(stem) + "-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
}

// Shared between a test and one WaitOnce thread. The test fills in object and timeout before the
// thread starts, and the thread reports through the atomics. Only the address is handed over, so a
// job has to outlive its thread.
struct WaitJob {
  HANDLE object;
  DWORD timeout;
  // 0xDEAD is no value that a wait returns, so a job that still holds it has not come back from
  // its wait.
  std::atomic<DWORD> result{0xDEAD};
  std::atomic<bool> started{false};
};

DWORD WINAPI WaitOnce(LPVOID p) {
  auto* job = static_cast<WaitJob*>(p);
  // Set before the wait, because a blocked thread can record nothing. The flag therefore means
  // "about to wait", which is why AwaitStarted sleeps a little longer after seeing it.
  job->started = true;
  job->result = WaitForSingleObject(job->object, job->timeout);
  return 0;
}

// Until every job has started (at most about five seconds), then a moment
// for them to reach their waits.
template <size_t N>
void AwaitStarted(WaitJob (&jobs)[N]) {
  // Running out of rounds is not reported here; the caller's own waits and checks have to notice a
  // thread that did not start.
  for (int i = 0; i < 5000; ++i) {
    bool all = true;
    for (const WaitJob& j : jobs) all = all && j.started;
    if (all) break;
    Sleep(1);
  }
  Sleep(20);
}

// Each set of an auto-reset event releases one waiter, whether or not both
// were waiting yet: the other stays in its wait until the next set.
TEST(Events, AutoResetSetOnceReleasesExactlyOneOfTwoWaiters) {
  HANDLE ev = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(ev, nullptr);
  // Each job waits for 10 s, longer than the 5 s the test allows the threads below, so a job that
  // merely times out is not mistaken for a released one.
  WaitJob jobs[2] = {{ev, 10000}, {ev, 10000}};
  HANDLE threads[2];
  for (int i = 0; i < 2; ++i) threads[i] = CreateThread(nullptr, 0, WaitOnce, &jobs[i], 0, nullptr);
  AwaitStarted(jobs);
  ASSERT_TRUE(SetEvent(ev));
  // A thread handle becomes signalled when its thread ends, so the index tells which job was
  // released. Which of the two gets the event is left open, hence both answers are accepted.
  const DWORD first = WaitForMultipleObjects(2, threads, FALSE, 5000);
  ASSERT_TRUE(first == WAIT_OBJECT_0 || first == WAIT_OBJECT_0 + 1) << first;
  const int done = int(first - WAIT_OBJECT_0), other = 1 - done;
  EXPECT_EQ(jobs[done].result, WAIT_OBJECT_0);
  // The one release consumed the signal; the other waiter is still waiting.
  EXPECT_EQ(WaitForSingleObject(threads[other], 50), WAIT_TIMEOUT);
  // Still the starting value, so this job's wait has not returned at all, not even with an error.
  EXPECT_EQ(jobs[other].result, 0xDEADu);
  ASSERT_TRUE(SetEvent(ev));
  ASSERT_EQ(WaitForSingleObject(threads[other], 5000), WAIT_OBJECT_0);
  EXPECT_EQ(jobs[other].result, WAIT_OBJECT_0);
  // The second set was used up by the second waiter, so the event ends clear.
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
  for (HANDLE t : threads) CloseHandle(t);
  CloseHandle(ev);
}

TEST(Events, AutoResetStaysSetWithoutWaitersAndIsNotCounted) {
  HANDLE ev = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  SetEvent(ev);
  SetEvent(ev);  // setting a set event adds nothing
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
  // Two sets allow only one take. An object that counted, such as a semaphore, would satisfy this
  // wait as well.
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
  CloseHandle(ev);
}

TEST(Events, ManualResetReleasesEveryWaiterAndStaysSetUntilReset) {
  HANDLE ev = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  WaitJob jobs[3] = {{ev, 5000}, {ev, 5000}, {ev, 5000}};
  HANDLE threads[3];
  for (int i = 0; i < 3; ++i) threads[i] = CreateThread(nullptr, 0, WaitOnce, &jobs[i], 0, nullptr);
  AwaitStarted(jobs);
  SetEvent(ev);
  // Wait-all on the thread handles returns WAIT_OBJECT_0 only once all three threads have ended,
  // so every result has been stored before it is read.
  ASSERT_EQ(WaitForMultipleObjects(3, threads, TRUE, 5000), WAIT_OBJECT_0);
  for (auto& j : jobs) EXPECT_EQ(j.result, WAIT_OBJECT_0);
  // Two takes in a row both succeed, because a wait does not clear a manual-reset event; only the
  // ResetEvent below does.
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
  ResetEvent(ev);
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
  for (HANDLE t : threads) CloseHandle(t);
  CloseHandle(ev);
}

TEST(Events, InitialStateIsHonoured) {
  // Both kinds of event are tried. Each handle is polled just once, since a successful poll of an
  // auto-reset event would itself change the state under test.
  for (BOOL manual : {FALSE, TRUE}) {
    HANDLE set = CreateEvent(nullptr, manual, TRUE, nullptr);
    HANDLE clear = CreateEvent(nullptr, manual, FALSE, nullptr);
    EXPECT_EQ(WaitForSingleObject(set, 0), WAIT_OBJECT_0) << manual;
    EXPECT_EQ(WaitForSingleObject(clear, 0), WAIT_TIMEOUT) << manual;
    CloseHandle(set);
    CloseHandle(clear);
  }
}

TEST(Waits, WaitAnyReturnsLowestSignalledIndexAndConsumesOnlyThatEvent) {
  HANDLE ev[4];
  for (auto& e : ev) e = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  // Set in the order 3, 1, 2, so that the expected answer 1 can only come from the lowest index
  // and not from the event that was set first.
  SetEvent(ev[3]);
  SetEvent(ev[1]);
  SetEvent(ev[2]);
  EXPECT_EQ(WaitForMultipleObjects(4, ev, FALSE, 0), WAIT_OBJECT_0 + 1);
  // Events 2 and 3 are still set; 1 was consumed.
  EXPECT_EQ(WaitForSingleObject(ev[1], 0), WAIT_TIMEOUT);
  // Each call takes one event and leaves the rest, so repeated calls walk through 2 and 3 and then
  // find nothing.
  EXPECT_EQ(WaitForMultipleObjects(4, ev, FALSE, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(4, ev, FALSE, 0), WAIT_OBJECT_0 + 3);
  EXPECT_EQ(WaitForMultipleObjects(4, ev, FALSE, 0), WAIT_TIMEOUT);
  for (auto& e : ev) CloseHandle(e);
}

TEST(Waits, WaitAllNeedsEveryObjectAndConsumesThemTogether) {
  HANDLE ev[2] = {CreateEvent(nullptr, FALSE, FALSE, nullptr), CreateEvent(nullptr, FALSE, FALSE, nullptr)};
  SetEvent(ev[0]);
  EXPECT_EQ(WaitForMultipleObjects(2, ev, TRUE, 20), WAIT_TIMEOUT);
  // A failed wait-all takes nothing.
  EXPECT_EQ(WaitForSingleObject(ev[0], 0), WAIT_OBJECT_0);
  // The check just above consumed this event, so it must be set again before both can be ready
  // together.
  SetEvent(ev[0]);
  SetEvent(ev[1]);
  EXPECT_EQ(WaitForMultipleObjects(2, ev, TRUE, 0), WAIT_OBJECT_0);
  // Wait-any finds neither event set, which shows that the successful wait-all took both of them.
  EXPECT_EQ(WaitForMultipleObjects(2, ev, FALSE, 0), WAIT_TIMEOUT);
  for (auto& e : ev) CloseHandle(e);
}

TEST(Waits, WaitAllIsWokenBySignalsFromAnotherThread) {
  // One auto-reset and one manual-reset event. The setter signals index 1 first, so after the
  // first signal the wait-all is still incomplete and has to go on until index 0 follows.
  HANDLE ev[2] = {CreateEvent(nullptr, FALSE, FALSE, nullptr), CreateEvent(nullptr, TRUE, FALSE, nullptr)};
  std::thread setter([&] {
    Sleep(10);
    SetEvent(ev[1]);
    Sleep(10);
    SetEvent(ev[0]);
  });
  EXPECT_EQ(WaitForMultipleObjects(2, ev, TRUE, 5000), WAIT_OBJECT_0);
  // The thread uses the array by reference, so it must have ended before the handles are closed
  // and the array goes away.
  setter.join();
  for (auto& e : ev) CloseHandle(e);
}

TEST(Waits, TimeOutTakesAboutTheTimeAsked) {
  HANDLE ev = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  DWORD start = GetTickCount();
  EXPECT_EQ(WaitForSingleObject(ev, 60), WAIT_TIMEOUT);
  // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x2C gives
  // 0x3C, which is 60.
  DWORD elapsed = GetTickCount() - start;
  // The added 1 lets the measured span fall one tick short, so 59 still passes for 60.
  EXPECT_GE(elapsed + 1, OrvScaleTimeout(60));  // 60 ms unless ORV_TIME_SCALE is set
  EXPECT_LT(elapsed, 2000u);
  CloseHandle(ev);
}

TEST(Waits, BadArgumentsFail) {
  // Set from the start and manual-reset, so a valid wait on it would succeed at once. A
  // WAIT_FAILED below is therefore due to the arguments.
  HANDLE ev = CreateEvent(nullptr, TRUE, TRUE, nullptr);
  HANDLE closed = CreateEvent(nullptr, TRUE, TRUE, nullptr);
  CloseHandle(closed);
  HANDLE many[MAXIMUM_WAIT_OBJECTS + 1];
  for (auto& h : many) h = ev;
  HANDLE twice[2] = {ev, ev};
  // The first handle is valid and signalled, yet the call must fail as a whole instead of
  // returning index 0.
  HANDLE withClosed[2] = {ev, closed};
  struct Case {
    const char* what;
    DWORD count;
    const HANDLE* handles;
    BOOL all;
    DWORD error;
  } cases[] = {
      {"no objects", 0, many, FALSE, ERROR_INVALID_PARAMETER},
      {"too many objects", MAXIMUM_WAIT_OBJECTS + 1, many, FALSE, ERROR_INVALID_PARAMETER},
      {"closed handle", 2, withClosed, FALSE, ERROR_INVALID_HANDLE},
      {"one object twice in wait-all", 2, twice, TRUE, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so that an error code left by the previous one cannot satisfy the
    // check.
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.all, 0), WAIT_FAILED) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  SetLastError(0);
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(SetEvent(closed));
  EXPECT_FALSE(ResetEvent(nullptr));
  CloseHandle(ev);
}

struct ClosingJob {
  HANDLE object;
  std::atomic<bool> waiting{false};
  std::atomic<DWORD> result{0xDEAD};
};

DWORD WINAPI AnnounceAndWait(LPVOID p) {
  auto* job = static_cast<ClosingJob*>(p);
  job->waiting = true;
  job->result = WaitForSingleObject(job->object, 10000);
  return 0;
}

TEST(Waits, ClosingAHandleWhileAnotherThreadWaitsOnItIsSafe) {
  const std::string name = UniqueName("closing");
  HANDLE waited = CreateEvent(nullptr, FALSE, FALSE, name.c_str());
  // A second handle to the same event, found by name. Without it nothing could signal the event
  // once the first handle is closed.
  HANDLE other = OpenEvent(EVENT_ALL_ACCESS, FALSE, name.c_str());
  ClosingJob job{waited};
  HANDLE t = CreateThread(nullptr, 0, AnnounceAndWait, &job, 0, nullptr);
  while (!job.waiting) Sleep(1);
  Sleep(50);          // well inside its wait by now
  CloseHandle(waited);  // the waiter keeps its own reference
  // The signal has to reach the waiter through the other handle, which shows that both lead to one
  // object and that closing the first did not end the wait.
  SetEvent(other);
  EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(job.result, WAIT_OBJECT_0);
  CloseHandle(t);
  CloseHandle(other);
}

TEST(NamedObjects, ShareByNameWithinTheProcess) {
  const std::string name = UniqueName("ev");
  // Creation reports through the last error even when it succeeds: ERROR_SUCCESS for a new object,
  // ERROR_ALREADY_EXISTS for a shared one. The value is cleared so that an older code is not read
  // as the answer.
  SetLastError(0);
  HANDLE first = CreateEvent(nullptr, FALSE, FALSE, name.c_str());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
  HANDLE second = CreateEvent(nullptr, TRUE, TRUE, name.c_str());  // flags of an existing one are ignored
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
  EXPECT_NE(first, second);
  // The second call asked for an event that is set from the start; the time-out shows that the
  // object kept the clear state it was first created with.
  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_TIMEOUT);
  HANDLE opened = OpenEvent(EVENT_ALL_ACCESS, FALSE, name.c_str());
  ASSERT_NE(opened, nullptr);
  // One object behind three handles: set through the third, taken through the second, and then
  // gone for the first.
  SetEvent(opened);
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_TIMEOUT);  // auto reset: one take

  // The same name for a mutex is refused.
  SetLastError(0);
  EXPECT_EQ(CreateMutex(nullptr, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_EQ(OpenMutex(MUTEX_ALL_ACCESS, FALSE, name.c_str()), nullptr);

  // The name lives while a handle does.
  CloseHandle(first);
  CloseHandle(second);
  // The handle in `opened` still keeps the object alive, so the name is found although both
  // creating handles are closed.
  HANDLE again = OpenEvent(EVENT_ALL_ACCESS, FALSE, name.c_str());
  EXPECT_NE(again, nullptr);
  CloseHandle(again);
  CloseHandle(opened);
  SetLastError(0);
  EXPECT_EQ(OpenEvent(EVENT_ALL_ACCESS, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  // The failed open left ERROR_FILE_NOT_FOUND behind, so ERROR_SUCCESS here must come from this
  // call and means a new object was made.
  HANDLE fresh = CreateEvent(nullptr, FALSE, FALSE, name.c_str());
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
  CloseHandle(fresh);
}

TEST(NamedObjects, MutexSharedByNameExcludesOtherThreads) {
  const std::string name = UniqueName("mx");
  // TRUE makes this thread the owner from creation, so no separate wait is needed before the other
  // thread tries.
  HANDLE mine = CreateMutex(nullptr, TRUE, name.c_str());
  ASSERT_NE(mine, nullptr);
  constexpr DWORD kNotYet = 0xDEAD;
  std::atomic<DWORD> seen{kNotYet}, afterRelease{kNotYet};
  std::atomic<bool> released{false};
  std::thread other([&] {
    HANDLE theirs = OpenMutex(MUTEX_ALL_ACCESS, FALSE, name.c_str());
    // The main thread holds the mutex until `seen` changes, so this poll is bound to meet an owned
    // mutex. The `released` flag then keeps the second wait from starting before the release.
    seen = WaitForSingleObject(theirs, 0);
    while (!released) Sleep(1);
    afterRelease = WaitForSingleObject(theirs, 5000);
    ReleaseMutex(theirs);
    CloseHandle(theirs);
  });
  while (seen == kNotYet) Sleep(1);
  ReleaseMutex(mine);
  released = true;
  other.join();
  EXPECT_EQ(seen, WAIT_TIMEOUT);
  EXPECT_EQ(afterRelease, WAIT_OBJECT_0);
  CloseHandle(mine);
}

TEST(Mutexes, OwnershipIsRecursiveAndOnlyTheOwnerReleases) {
  HANDLE m = CreateMutex(nullptr, FALSE, nullptr);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  // The starting values are the opposite of what is expected (0 equals WAIT_OBJECT_0), so a thread
  // that stored nothing would fail the checks.
  std::atomic<DWORD> otherWait{0};
  std::atomic<BOOL> otherRelease{TRUE};
  std::atomic<DWORD> otherError{0};
  std::thread([&] {
    otherWait = WaitForSingleObject(m, 0);
    otherRelease = ReleaseMutex(m);
    // The last error belongs to the calling thread, so it has to be read here, before the thread
    // ends.
    otherError = GetLastError();
  }).join();
  EXPECT_EQ(otherWait, WAIT_TIMEOUT);
  EXPECT_FALSE(otherRelease);
  EXPECT_EQ(otherError, DWORD(ERROR_NOT_OWNER));
  EXPECT_TRUE(ReleaseMutex(m));
  std::thread([&] { otherWait = WaitForSingleObject(m, 0); }).join();
  EXPECT_EQ(otherWait, WAIT_TIMEOUT);  // still held once
  EXPECT_TRUE(ReleaseMutex(m));
  // The two waits are balanced by the two releases above. A third finds the mutex without an owner
  // and fails even for the thread that had it.
  EXPECT_FALSE(ReleaseMutex(m));
  CloseHandle(m);
}

TEST(Mutexes, AMutexLeftByAnEndedThreadIsAbandoned) {
  HANDLE m = CreateMutex(nullptr, FALSE, nullptr);
  HANDLE never = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  // The thread ends while it still owns the mutex, and the join makes sure of that before the next
  // wait.
  std::thread([&] { ASSERT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0); }).join();
  // The event that is not set comes first, so the result must carry the index as well:
  // WAIT_ABANDONED_0 + 1, or 0x81.
  HANDLE both[2] = {never, m};
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 1000), WAIT_ABANDONED_0 + 1);
  // The taker owns it now; the abandonment is reported once.
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  // One release for the take that reported the abandonment and one for the recursive wait after
  // it.
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_TRUE(ReleaseMutex(m));
  std::atomic<DWORD> later{0};
  std::thread([&] {
    later = WaitForSingleObject(m, 0);
    ReleaseMutex(m);
  }).join();
  EXPECT_EQ(later, WAIT_OBJECT_0);
  CloseHandle(never);
  CloseHandle(m);
}

TEST(CriticalSections, AreRecursiveAndExcludeOtherThreads) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  // Succeeds because this thread is already inside, and counts as a second entry, so two leaves
  // are needed before others get in.
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  std::atomic<BOOL> otherTry{TRUE};
  std::thread([&] { otherTry = TryEnterCriticalSection(&cs); }).join();
  EXPECT_FALSE(otherTry);
  LeaveCriticalSection(&cs);
  std::thread([&] { otherTry = TryEnterCriticalSection(&cs); }).join();
  EXPECT_FALSE(otherTry);  // still entered once
  LeaveCriticalSection(&cs);
  std::thread([&] {
    otherTry = TryEnterCriticalSection(&cs);
    if (otherTry) LeaveCriticalSection(&cs);
  }).join();
  EXPECT_TRUE(otherTry);
  DeleteCriticalSection(&cs);
}

TEST(CriticalSections, ProtectAnUnsynchronisedCounter) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  // Deliberately not atomic: only the critical section keeps increments from being lost, and 4
  // workers times 20000 rounds must give exactly 80000.
  long counter = 0;
  std::thread workers[4];
  for (auto& w : workers) {
    w = std::thread([&] {
      for (int i = 0; i < 20000; ++i) {
        EnterCriticalSection(&cs);
        ++counter;
        LeaveCriticalSection(&cs);
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(counter, 80000);
  DeleteCriticalSection(&cs);
}

TEST(Interlocked, OperationsReturnTheDocumentedValues) {
  volatile LONG v = 5;
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  EXPECT_EQ(InterlockedDecrement(&v), 5);
  // Increment and decrement return the new value, whereas the exchange calls return the old one: 5
  // becomes 9 but 5 comes back, then 9 becomes 5 and 9 comes back.
  EXPECT_EQ(InterlockedExchange(&v, 9), 5);
  EXPECT_EQ(InterlockedExchangeAdd(&v, -4), 9);
  EXPECT_EQ(v, 5);
  EXPECT_EQ(InterlockedCompareExchange(&v, 7, 4), 5);  // no match: unchanged
  EXPECT_EQ(v, 5);
  EXPECT_EQ(InterlockedCompareExchange(&v, 7, 5), 5);
  EXPECT_EQ(v, 7);
  volatile LONG edge = 0x7FFFFFFF;
  EXPECT_EQ(InterlockedIncrement(&edge), LONG(INT32_MIN));  // wraps like the originals
}

TEST(Interlocked, ConcurrentAddsLoseNothing) {
  volatile LONG counter = 0;
  std::thread workers[4];
  for (int k = 0; k < 4; ++k) {
    workers[k] = std::thread([&, k] {
      for (int i = 0; i < 50000; ++i) {
        // Workers 1 and 3 add 1 per round, workers 0 and 2 add 3, so the total is 400000. Mixing
        // both calls on one variable checks that they are atomic towards each other as well.
        if (k % 2) {
          InterlockedIncrement(&counter);
        } else {
          InterlockedExchangeAdd(&counter, 3);
        }
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(counter, 2 * 50000 + 2 * 150000);
}

}  // namespace
