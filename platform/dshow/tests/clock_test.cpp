// Reference clocks: the test clock's advises fall due exactly when the
// test moves it there, periodic ones each period, none after Unadvise;
// the system clock follows the platform's counter and sets its advises
// on its own thread.
#include <gtest/gtest.h>

#include "dshow/clocks.h"
#include "slowdown.h"

namespace {

// An upper bound on a wait, not a delay: WaitForSingleObject returns as soon as the event is set,
// so the full time is spent only when an advise fails to come.
constexpr DWORD kPatienceMs = 10000 * orv::test::kSlowdown;

// The second argument of CreateEventA makes this an auto-reset event: a wait that succeeds clears
// it, and several sets before a wait count as one.
struct Event {
  Event() : handle(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}
  ~Event() { CloseHandle(handle); }
  HEVENT Advise() const { return reinterpret_cast<HEVENT>(handle); }
  // Polls with a zero timeout. A true answer also consumes the signal, so asking again without a
  // new set gives false; the step tables below depend on that.
  bool Set() const { return WaitForSingleObject(handle, 0) == WAIT_OBJECT_0; }
  HANDLE handle;
};

struct TestClock {
  // The clock starts at 1000, and the due times in the tests are chosen around that start.
  TestClock() { EXPECT_EQ(OrvCreateTestClock(1000, &clock), S_OK); }
  ~TestClock() { clock->Release(); }
  REFERENCE_TIME Now() {
    REFERENCE_TIME t = -1;
    EXPECT_EQ(clock->GetTime(&t), S_OK);
    return t;
  }
  IOrvTestClock* clock = nullptr;
};

TEST(TestClock, AnAdviseIsSetWhenTheClockReachesBasePlusStreamTimeAndNotBefore) {
  struct Case {
    const char* what;
    REFERENCE_TIME base, stream;
    REFERENCE_TIME steps[3];  // the clock moves to each in turn
    // For "due ahead", 1500 + 500 makes 2000 the due time: step 0 stops at 1999 with nothing set,
    // step 1 reaches 2000 and sets the event, and step 2 finds the signal already consumed.
    int setAt;                // the step after which the event is set (-1: at once)
  };
  const Case cases[] = {
      {"due ahead", 1500, 500, {1999, 2000, 2100}, 1},
      {"jumped over", 1500, 500, {1200, 5000, 6000}, 1},
      {"due now", 1000, 0, {1000, 1000, 1000}, -1},
      {"already past", 200, 300, {1000, 1000, 1000}, -1},
  };
  for (const Case& c : cases) {
    TestClock t;
    Event e;
    DWORD_PTR cookie = 0;
    ASSERT_EQ(t.clock->AdviseTime(c.base, c.stream, e.Advise(), &cookie), S_OK) << c.what;
    EXPECT_NE(cookie, 0u) << c.what;
    // Asked before the clock moves. For the cases with -1 this consumes the signal, and since i
    // never equals -1, the three steps must then all find the event unset.
    EXPECT_EQ(e.Set(), c.setAt == -1) << c.what;
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(t.clock->SetTime(c.steps[i]), S_OK) << c.what;
      EXPECT_EQ(e.Set(), i == c.setAt) << c.what << " step " << i;
    }
    EXPECT_EQ(t.clock->PendingAdvises(), 0u) << c.what;  // a one-shot advise goes when it is set
    EXPECT_EQ(t.clock->Unadvise(cookie), S_FALSE) << c.what;
  }
}

TEST(TestClock, APeriodicAdviseIsSetEveryPeriodUntilUnadvised) {
  TestClock t;
  Event e;
  DWORD_PTR cookie = 0;
  ASSERT_EQ(t.clock->AdvisePeriodic(2000, 500, e.Advise(), &cookie), S_OK);
  const struct {
    REFERENCE_TIME to;
    bool set;
  } steps[] = {{1999, false}, {2000, true}, {2499, false}, {2500, true}, {2500, false},
               // Periods passed in one move set the handle once; the next
               // falls after the clock's time.
               {4100, true}, {4499, false}, {4500, true}};
  // The move from 2500 to 4100 passes 3000, 3500 and 4000 but yields a single signal; the next due
  // time is 4500, so 4499 must find nothing.
  for (const auto& s : steps) {
    ASSERT_EQ(t.clock->SetTime(s.to), S_OK);
    EXPECT_EQ(e.Set(), s.set) << s.to;
  }
  // A periodic advise stays pending after it has set its handle, unlike the one-shot kind, and
  // leaves only through Unadvise.
  EXPECT_EQ(t.clock->PendingAdvises(), 1u);
  EXPECT_EQ(t.clock->Unadvise(cookie), S_OK);
  EXPECT_EQ(t.clock->PendingAdvises(), 0u);
  // Goes from 4500 to 9500, past several former due times, so a surviving advise would show.
  ASSERT_EQ(t.clock->Advance(5000), S_OK);
  EXPECT_FALSE(e.Set());
}

TEST(TestClock, UnadviseStopsAnAdviseAndBadArgumentsAreRefused) {
  TestClock t;
  Event a, b;
  DWORD_PTR first = 0, second = 0;
  // Both advises fall due at the same time, so removing the first must go by its cookie and leave
  // the second in place.
  ASSERT_EQ(t.clock->AdviseTime(3000, 0, a.Advise(), &first), S_OK);
  ASSERT_EQ(t.clock->AdviseTime(3000, 0, b.Advise(), &second), S_OK);
  EXPECT_NE(first, second);
  EXPECT_EQ(t.clock->Unadvise(first), S_OK);
  EXPECT_EQ(t.clock->Unadvise(first), S_FALSE);
  ASSERT_EQ(t.clock->Advance(2000), S_OK);
  EXPECT_FALSE(a.Set());
  EXPECT_TRUE(b.Set());

  // Starts nonzero so that the check for 0 below proves that a refused call clears the cookie.
  DWORD_PTR cookie = 7;
  EXPECT_EQ(t.clock->AdviseTime(3000, 0, a.Advise(), nullptr), E_POINTER);
  EXPECT_EQ(t.clock->AdviseTime(3000, 0, 0, &cookie), E_INVALIDARG);
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(t.clock->AdviseTime(-1, 0, a.Advise(), &cookie), E_INVALIDARG);
  // Base plus stream time would overflow 64 bits here, and the sum must be refused rather than
  // wrap to a negative due time.
  EXPECT_EQ(t.clock->AdviseTime(0x7FFFFFFFFFFFFFFF, 1, a.Advise(), &cookie), E_INVALIDARG);
  EXPECT_EQ(t.clock->AdvisePeriodic(4000, 0, a.Advise(), &cookie), E_INVALIDARG);
  EXPECT_EQ(t.clock->AdvisePeriodic(-5, 10, a.Advise(), &cookie), E_INVALIDARG);
  // The first advise was removed, the second went when it was set, and the refused calls must have
  // added none.
  EXPECT_EQ(t.clock->PendingAdvises(), 0u);

  // The clock never goes back.
  EXPECT_EQ(t.clock->SetTime(2999), E_INVALIDARG);
  EXPECT_EQ(t.clock->Advance(-1), E_INVALIDARG);
  EXPECT_EQ(t.Now(), 3000);
}

struct SystemClock {
  SystemClock() { EXPECT_EQ(OrvCreateSystemClock(&clock), S_OK); }
  ~SystemClock() { clock->Release(); }
  IReferenceClock* clock = nullptr;
};

// Returns raw counter ticks as a REFERENCE_TIME, which holds only at 10,000,000 ticks a second;
// the test below asserts that frequency first.
REFERENCE_TIME Counter() {
  LARGE_INTEGER c{};
  QueryPerformanceCounter(&c);
  return c.QuadPart;
}

TEST(SystemClock, ItsTimeIsThePlatformCounterIn100NanosecondUnits) {
  SystemClock s;
  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  ASSERT_EQ(frequency.QuadPart, 10000000);
  // Reading the counter on both sides of GetTime brackets the clock's answer without any guess at
  // a tolerance.
  const REFERENCE_TIME before = Counter();
  REFERENCE_TIME t = 0;
  ASSERT_EQ(s.clock->GetTime(&t), S_OK);
  const REFERENCE_TIME after = Counter();
  EXPECT_GE(t, before);
  EXPECT_LE(t, after);
  EXPECT_EQ(s.clock->GetTime(nullptr), E_POINTER);

  // The class table makes one too.
  OrvRegisterMediaClasses();
  IReferenceClock* made = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock,
                             reinterpret_cast<void**>(&made)),
            S_OK);
  ASSERT_EQ(made->GetTime(&t), S_OK);
  EXPECT_GE(t, after);
  made->Release();
}

TEST(SystemClock, AdvisesAreSetOnceTheTimeHasComeAndNotAfterUnadvise) {
  SystemClock s;
  Event soon, periodic, never;
  REFERENCE_TIME now = 0;
  ASSERT_EQ(s.clock->GetTime(&now), S_OK);
  const REFERENCE_TIME due = now + 200000;  // 20 ms on
  DWORD_PTR cookie = 0, periodicCookie = 0, neverCookie = 0;
  ASSERT_EQ(s.clock->AdviseTime(now, 200000, soon.Advise(), &cookie), S_OK);
  // The first due time is the present, with a further one every 50000 units, or 5 ms.
  ASSERT_EQ(s.clock->AdvisePeriodic(now, 50000, periodic.Advise(), &periodicCookie), S_OK);
  ASSERT_EQ(s.clock->AdviseTime(now + 36000000000, 0, never.Advise(), &neverCookie), S_OK);  // an hour on

  ASSERT_EQ(WaitForSingleObject(soon.handle, kPatienceMs), WAIT_OBJECT_0);
  // Only earliness is a failure: the thread may be scheduled late by any amount, so no upper limit
  // is checked.
  EXPECT_GE(Counter(), due);
  // Each successful wait resets the event, so three waits need three separate signals.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(periodic.handle, kPatienceMs), WAIT_OBJECT_0) << i;
  EXPECT_EQ(s.clock->Unadvise(cookie), S_FALSE);  // set and gone
  EXPECT_EQ(s.clock->Unadvise(periodicCookie), S_OK);
  EXPECT_EQ(s.clock->Unadvise(neverCookie), S_OK);
  EXPECT_FALSE(never.Set());
}

}  // namespace
