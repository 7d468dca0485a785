// The platform's clock: waits, sleeps, tick counts and the performance
// counter all read the monotonic clock; dates read the calendar clock.
#include <time.h>

#include <cmath>
#include <cstdlib>

#include "sync_internal.h"
#include "win32/system.h"

namespace orv::win32 {

// Stretches or shrinks time-outs by one process-wide factor, and turns clock readings into Win32
// tick counts, counter values and dates. The factor lives in a single atomic cell filled from the
// environment, which both scaling functions read through OrvTimeScale. Tick counts and the
// performance counter share MonotonicNanoseconds and are not scaled.
Clock::time_point Now() { return Clock::now(); }

namespace {

double ReadTimeScale() {
  const char* text = std::getenv("ORV_TIME_SCALE");
  if (!text || !*text) return 1.0;
  char* end = nullptr;
  double value = std::strtod(text, &end);
  // Text without a leading number, infinities, NaN, zero and negative values all fall back to 1.0.
  if (end == text || !std::isfinite(value) || value <= 0.0) return 1.0;
  return value;
}

// The function-local static is built on first use, once even with several threads, so it is ready
// for callers that run during static initialization.
std::atomic<double>& TimeScaleCell() {
  static std::atomic<double> cell{ReadTimeScale()};
  return cell;
}

}  // namespace

ORV_WIN32 void ReloadTimeScaleForTest() { TimeScaleCell().store(ReadTimeScale()); }

Clock::duration ScaledDuration(DWORD milliseconds) {
  const double scale = OrvTimeScale();
  if (scale == 1.0) return std::chrono::milliseconds(milliseconds);
  const double ns = static_cast<double>(milliseconds) * scale * 1e6;
  auto scaled = std::chrono::nanoseconds(static_cast<long long>(ns));
  // A wait that isn't zero must not shrink to zero: 1 ms at a scale of 1e-7 is 0.1 ns, which
  // truncates to 0 and is raised to 1 microsecond.
  if (milliseconds != 0 && scaled < std::chrono::microseconds(1)) scaled = std::chrono::microseconds(1);
  return std::chrono::duration_cast<Clock::duration>(scaled);
}

}  // namespace orv::win32

using namespace orv::win32;

double OrvTimeScale() { return TimeScaleCell().load(std::memory_order_relaxed); }

DWORD OrvScaleTimeout(DWORD milliseconds) {
  // Both values have a meaning of their own, wait forever and don't wait, so they are never
  // scaled.
  if (milliseconds == INFINITE || milliseconds == 0) return milliseconds;
  // Rounds to the nearest millisecond, halves up: 5 ms at 0.5 is 2.5 and becomes 3.
  const double scaled = std::floor(static_cast<double>(milliseconds) * OrvTimeScale() + 0.5);
  if (scaled < 1.0) return 1;
  // Stops one short of INFINITE, so a long finite time-out doesn't turn into an endless one.
  if (scaled >= static_cast<double>(INFINITE)) return INFINITE - 1;
  return static_cast<DWORD>(scaled);
}

static uint64_t MonotonicNanoseconds() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Now().time_since_epoch()).count());
}

// The cast wraps to 0 after 2^32 ms, about 49.7 days; unsigned subtraction of two readings still
// gives the right interval across one wrap.
DWORD GetTickCount() { return static_cast<DWORD>(MonotonicNanoseconds() / 1000000u); }

DWORD timeGetTime() { return GetTickCount(); }

static constexpr LONGLONG kPerformanceFrequency = 10000000;  // 100 ns units

BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) {
  if (!lpPerformanceCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Dividing by 100 yields the units that kPerformanceFrequency promises, so the two must change
  // together.
  lpPerformanceCount->QuadPart = static_cast<LONGLONG>(MonotonicNanoseconds() / 100u);
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) {
  if (!lpFrequency) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  lpFrequency->QuadPart = kPerformanceFrequency;
  return TRUE;
}

static void FillSystemTime(LPSYSTEMTIME out, bool local) {
  if (!out) return;
  timespec now{};
  // One reading supplies both the calendar fields and the milliseconds, so they belong to the same
  // second.
  clock_gettime(CLOCK_REALTIME, &now);
  tm parts{};
  if (local) {
    localtime_r(&now.tv_sec, &parts);
  } else {
    gmtime_r(&now.tv_sec, &parts);
  }
  // tm counts years from 1900 and months from 0, while SYSTEMTIME holds the full year and months
  // from 1.
  out->wYear = static_cast<WORD>(parts.tm_year + 1900);
  out->wMonth = static_cast<WORD>(parts.tm_mon + 1);
  out->wDayOfWeek = static_cast<WORD>(parts.tm_wday);
  out->wDay = static_cast<WORD>(parts.tm_mday);
  out->wHour = static_cast<WORD>(parts.tm_hour);
  out->wMinute = static_cast<WORD>(parts.tm_min);
  // A leap second shows as :59, as the originals never report 60.
  out->wSecond = static_cast<WORD>(parts.tm_sec > 59 ? 59 : parts.tm_sec);
  out->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}

void GetLocalTime(LPSYSTEMTIME lpSystemTime) { FillSystemTime(lpSystemTime, true); }
void GetSystemTime(LPSYSTEMTIME lpSystemTime) { FillSystemTime(lpSystemTime, false); }
