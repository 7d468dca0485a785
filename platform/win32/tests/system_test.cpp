// System information, time, debugger output and message boxes.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "sync_internal.h"
#include "win32/win32.h"

namespace {

TEST(SystemInfo, ReportsThe586OnIntelArchitecture) {
  SYSTEM_INFO info;
  // Filled with a pattern so that a field the call leaves unwritten shows up: dwOemId would read
  // 0xABABABAB instead of 0.
  std::memset(&info, 0xAB, sizeof(info));
  GetSystemInfo(&info);
  EXPECT_EQ(info.dwOemId, 0u);  // architecture 0 with its reserved half 0
  EXPECT_EQ(info.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_INTEL);
  EXPECT_EQ(info.dwProcessorType, DWORD(PROCESSOR_INTEL_PENTIUM));
  EXPECT_EQ(info.dwPageSize, DWORD(sysconf(_SC_PAGESIZE)));
  EXPECT_GE(info.dwNumberOfProcessors, 1u);
  EXPECT_EQ(info.dwAllocationGranularity, 65536u);
  EXPECT_NE(info.dwActiveProcessorMask, 0u);
}

TEST(SystemInfo, ProcessorFeaturesFollowTheDetectedSet) {
  // The expected answers come from the detected set, so the test holds on processors with and
  // without these features. The time-stamp counter is expected regardless, and an unknown feature
  // number must answer FALSE.
  const DWORD f = OrvCpuFeatures();
  EXPECT_EQ(IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE), (f & ORV_CPU_SSE2) ? TRUE : FALSE);
  EXPECT_EQ(IsProcessorFeaturePresent(PF_MMX_INSTRUCTIONS_AVAILABLE), (f & ORV_CPU_MMX) ? TRUE : FALSE);
  EXPECT_TRUE(IsProcessorFeaturePresent(PF_RDTSC_INSTRUCTION_AVAILABLE));
  EXPECT_FALSE(IsProcessorFeaturePresent(9999));
}

TEST(Process, IdPseudoHandleAndPriorityClass) {
  EXPECT_EQ(GetCurrentProcessId(), DWORD(getpid()));
  EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), NORMAL_PRIORITY_CLASS);
  EXPECT_TRUE(SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS));
  EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), HIGH_PRIORITY_CLASS);
  EXPECT_FALSE(SetPriorityClass(GetCurrentProcess(), 0x12345));
  // The priority class belongs to the whole process, so it is put back for the tests that follow.
  EXPECT_TRUE(SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS));
}

TEST(Time, TicksAndPerformanceCounterAdvanceTogetherOverASleep) {
  LARGE_INTEGER frequency, before, after;
  ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
  EXPECT_EQ(frequency.QuadPart, 10000000);
  // The ticks are read before the counter here and after it below, so the tick span encloses the
  // counter span.
  DWORD ticks = GetTickCount();
  DWORD mm = timeGetTime();
  QueryPerformanceCounter(&before);
  Sleep(30);
  QueryPerformanceCounter(&after);
  DWORD tickSpan = GetTickCount() - ticks;
  DWORD mmSpan = timeGetTime() - mm;
  // Multiplied before dividing to keep the precision: 300000 counts times 1000, divided by
  // 10000000, gives 30 ms.
  LONGLONG counterMs = (after.QuadPart - before.QuadPart) * 1000 / frequency.QuadPart;
  const DWORD slept = OrvScaleTimeout(30);  // 30 ms unless ORV_TIME_SCALE is set
  EXPECT_GE(tickSpan + 1, slept);
  EXPECT_GE(mmSpan + 1, slept);
  EXPECT_GE(counterMs + 1, LONGLONG{slept});
  EXPECT_LT(counterMs, 5000);
  EXPECT_LE(std::abs(static_cast<long>(counterMs) - static_cast<long>(tickSpan)), 2);
}

TEST(Time, SystemAndLocalTimesMatchTheCalendarClock) {
  SYSTEMTIME utc, local;
  time_t now = time(nullptr);
  GetSystemTime(&utc);
  GetLocalTime(&local);
  tm u{}, l{};
  gmtime_r(&now, &u);
  localtime_r(&now, &l);
  // tm counts years from 1900 and months from 0, while SYSTEMTIME holds the full year and months
  // from 1.
  EXPECT_EQ(utc.wYear, u.tm_year + 1900);
  EXPECT_EQ(utc.wMonth, u.tm_mon + 1);
  EXPECT_EQ(utc.wDayOfWeek, u.tm_wday);
  EXPECT_EQ(local.wHour, l.tm_hour);
  EXPECT_LT(utc.wMilliseconds, 1000);
  // Compared as seconds within the hour, so a minute that changes between the two readings counts
  // as one second: 10:59 is 659 and 11:00 is 660.
  EXPECT_LE(std::abs(int(utc.wMinute) * 60 + utc.wSecond - (u.tm_min * 60 + u.tm_sec)), 2);
}

// Runs `body` in a child process with ORV_TIME_SCALE set to `scale`; the
// child's result is the test's.
template <class Body>
int InChildWithTimeScale(const char* scale, Body body) {
  // The changed environment and scale exist only in the child, so the parent's later tests keep
  // their normal timing.
  pid_t pid = fork();
  if (pid == 0) {
    setenv("ORV_TIME_SCALE", scale, 1);
    orv::win32::ReloadTimeScaleForTest();
    // _exit leaves at once: the child neither goes on with the remaining tests nor flushes output
    // buffers copied from the parent.
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal gives -1, which cannot be confused with the 0 of a successful body.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Time, TimeScaleShrinksFiniteWaitsAndSleepsOnly) {
  // Each failing check returns its own number, which becomes the child's exit status and names the
  // check in the failure message; 0 means that all of them passed.
  EXPECT_EQ(InChildWithTimeScale("0.001", [] {
              if (OrvTimeScale() != 0.001) return 1;
              if (OrvScaleTimeout(10000) != 10) return 2;
              if (OrvScaleTimeout(INFINITE) != INFINITE || OrvScaleTimeout(0) != 0) return 3;
              // 1 ms times 0.001 would round to nothing, but a wait that is not zero must stay at
              // least 1 ms and not turn into a mere poll.
              if (OrvScaleTimeout(1) != 1) return 4;
              HANDLE ev = CreateEvent(nullptr, TRUE, FALSE, nullptr);
              DWORD start = GetTickCount();
              if (WaitForSingleObject(ev, 20000) != WAIT_TIMEOUT) return 5;
              Sleep(30000);
              if (GetTickCount() - start > 2000) return 6;  // 50 s asked, 50 ms taken
              return 0;
            }),
            0);
  // Nonsense values mean no scaling.
  for (const char* bad : {"0", "-2", "abc", ""}) {
    EXPECT_EQ(InChildWithTimeScale(bad, [] { return OrvTimeScale() == 1.0 ? 0 : 1; }), 0) << bad;
  }
}

// Lets the test tell that the hook was called for the first box and no longer after its removal.
int g_hookCalls = 0;
int AnswerNo(HWND, LPCSTR text, LPCSTR caption, UINT type) {
  ++g_hookCalls;
  EXPECT_STREQ(text, "Overwrite?");
  EXPECT_STREQ(caption, "MPEG");
  // The mask leaves only the set of buttons, without the icon and default-button bits.
  EXPECT_EQ(type & MB_TYPEMASK, MB_YESNO);
  return IDNO;
}

TEST(MessageBox, IsAnsweredWithTheDefaultButton) {
  // The default-button flag picks a position within the set of buttons, so MB_DEFBUTTON3 means
  // Cancel for Yes/No/Cancel. Without such a flag the first button is the answer.
  struct Case {
    UINT type;
    int answer;
  } cases[] = {
      {MB_OK | MB_ICONEXCLAMATION | MB_SETFOREGROUND, IDOK},
      {MB_OKCANCEL, IDOK},
      {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
      {MB_YESNO, IDYES},
      {MB_YESNO | MB_DEFBUTTON2, IDNO},
      {MB_YESNO | MB_DEFBUTTON3, IDYES},  // no third button: the first
      {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY},
      {MB_RETRYCANCEL, IDRETRY},
  };
  for (const Case& c : cases) EXPECT_EQ(MessageBoxA(nullptr, "text", "caption", c.type), c.answer) << c.type;
}

TEST(MessageBox, TheTestHookAnswersInstead) {
  OrvSetMessageBoxHook(AnswerNo);
  EXPECT_EQ(MessageBox(nullptr, "Overwrite?", "MPEG", MB_YESNO), IDNO);
  // The hook applies to the whole process, so it has to be removed. The same box then gets IDYES,
  // which shows that the IDNO came from the hook.
  OrvSetMessageBoxHook(nullptr);
  EXPECT_EQ(MessageBox(nullptr, "Overwrite?", "MPEG", MB_YESNO), IDYES);
  EXPECT_EQ(g_hookCalls, 1);
}

TEST(MessageBox, IsLoggedUnlessTheProgramTurnsTheLogOff) {
  testing::internal::CaptureStderr();
  MessageBox(nullptr, "shown", "MPEG", MB_OK);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[MessageBox] MPEG: shown\n");
  // Turns off only the log line; the box is still answered as before. Logging is turned on again
  // at the end for the other tests.
  OrvSetMessageBoxLogging(FALSE);
  testing::internal::CaptureStderr();
  EXPECT_EQ(MessageBox(nullptr, "kept quiet", "MPEG", MB_YESNO), IDYES);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  OrvSetMessageBoxLogging(TRUE);
}

TEST(DebugOutput, GoesToStderrOnlyWhenAskedFor) {
  // The surrounding environment may have the variable set, so it is removed before the silent
  // case.
  unsetenv("ORV_DEBUG_OUTPUT");
  testing::internal::CaptureStderr();
  OutputDebugStringA("hidden\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Must take effect although an earlier call has already run, so the setting cannot be fixed at
  // the first use.
  setenv("ORV_DEBUG_OUTPUT", "1", 1);
  testing::internal::CaptureStderr();
  OutputDebugString("shown\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "shown\n");
  unsetenv("ORV_DEBUG_OUTPUT");
}

TEST(SystemVersion, Version5OfTheNtFamilyUntilATestSetsAnother) {
  // The low byte is the major version, the next byte the minor and the high word the build: 5, 1
  // and 2600 make 0x0A280105.
  EXPECT_EQ(GetVersion(), 5u | 1u << 8 | 2600u << 16);
  OSVERSIONINFOA v{};
  v.dwOSVersionInfoSize = sizeof v;
  ASSERT_TRUE(GetVersionExA(&v));
  EXPECT_EQ(v.dwMajorVersion, 5u);
  EXPECT_EQ(v.dwMinorVersion, 1u);
  EXPECT_EQ(v.dwBuildNumber, 2600u);
  EXPECT_EQ(v.dwPlatformId, DWORD(VER_PLATFORM_WIN32_NT));
  EXPECT_STREQ(v.szCSDVersion, "");
  OSVERSIONINFOEXA ex{};
  ex.dwOSVersionInfoSize = sizeof ex;
  // A value that the call must overwrite with 0, which shows that the fields beyond the shorter
  // record are filled too.
  ex.wServicePackMajor = 9;
  ASSERT_TRUE(GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&ex)));
  EXPECT_EQ(ex.dwMajorVersion, 5u);
  EXPECT_EQ(ex.wServicePackMajor, 0);
  // A record of another size is not filled.
  OSVERSIONINFOA wrong{};
  wrong.dwOSVersionInfoSize = sizeof wrong - 4;
  EXPECT_FALSE(GetVersionExA(&wrong));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(wrong.dwMajorVersion, 0u);
  EXPECT_FALSE(GetVersionExA(nullptr));

  OrvSetSystemVersion(6, 0, 6000);
  EXPECT_EQ(GetVersion() & 0xFF, 6u);
  EXPECT_EQ(GetVersion() >> 16, 6000u);
  ASSERT_TRUE(GetVersionExA(&v));
  EXPECT_EQ(v.dwMajorVersion, 6u);
  EXPECT_EQ(v.dwMinorVersion, 0u);
  // Three zeros bring back the default version, which would otherwise stay changed for the rest of
  // the process.
  OrvSetSystemVersion(0, 0, 0);
  EXPECT_EQ(GetVersion(), 5u | 1u << 8 | 2600u << 16);
}

}  // namespace
