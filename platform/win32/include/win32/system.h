// System information, processor detection, time, formatting and diagnostics.
#pragma once

#include <cstdarg>

#include "win32/types.h"

// Processor features seen by every routine that chooses a kernel family:
// cpuid, masked by the environment variable ORV_CPU_FEATURES when it is set
// (a comma-separated list from mmx, mmxext, sse, sse2, 3dnow, 3dnowext,
// avx2; empty = none). AVX2 is a kernel tier only: GetSystemInfo and
// IsProcessorFeaturePresent answer as without it.
enum : DWORD {
  ORV_CPU_MMX = 0x01,
  ORV_CPU_MMXEXT = 0x02,  // integer SSE extensions of MMX (pavgb, psadbw, pshufw, ...)
  ORV_CPU_SSE = 0x04,
  ORV_CPU_SSE2 = 0x08,
  ORV_CPU_3DNOW = 0x10,
  ORV_CPU_3DNOWEXT = 0x20,  // extended 3DNow! (cpuid 0x80000001, EDX bit 30)
  ORV_CPU_AVX2 = 0x40,      // cpuid 7 EBX bit 5, with the AVX state enabled by the system (xgetbv)
};
ORV_WIN32 DWORD OrvCpuFeatures();
// A kernel table's AVX2 twins stand on SSE2 too (they take over SSE2 slots):
// a table installs them only when a mask has both bits.

// ---------------------------------------------------------------------
// System information. The x86 values are reported (x86-64 runs the same
// code): PROCESSOR_ARCHITECTURE_INTEL with processor type 586.
#define PROCESSOR_ARCHITECTURE_INTEL 0
#define PROCESSOR_ARCHITECTURE_AMD64 9
#define PROCESSOR_INTEL_386 386
#define PROCESSOR_INTEL_486 486
#define PROCESSOR_INTEL_PENTIUM 586

typedef struct _SYSTEM_INFO {
  union {
    DWORD dwOemId;
    struct {
      WORD wProcessorArchitecture;
      WORD wReserved;
    };
  };
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
} SYSTEM_INFO, *LPSYSTEM_INFO;

ORV_WIN32 void GetSystemInfo(LPSYSTEM_INFO lpSystemInfo);

// The system's version: 5.1, build 2600, of the NT family, unless a test
// set another. GetVersion packs it as the major version in the low byte,
// the minor in the next, and the build in the high word (bit 31 clear: the
// NT family). GetVersionExA fills an OSVERSIONINFOA or OSVERSIONINFOEXA
// (the size field says which; any other size fails with
// ERROR_INSUFFICIENT_BUFFER) with an empty service-pack text.
#define VER_PLATFORM_WIN32_NT 2
typedef struct _OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
} OSVERSIONINFOA, *LPOSVERSIONINFOA;
typedef struct _OSVERSIONINFOEXA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
} OSVERSIONINFOEXA, *LPOSVERSIONINFOEXA;
static_assert(sizeof(OSVERSIONINFOA) == 148, "OSVERSIONINFOA is 148 bytes");
static_assert(sizeof(OSVERSIONINFOEXA) == 156, "OSVERSIONINFOEXA is 156 bytes");
ORV_WIN32 DWORD GetVersion();
ORV_WIN32 BOOL GetVersionExA(LPOSVERSIONINFOA lpVersionInformation);
inline BOOL GetVersionEx(LPOSVERSIONINFOA v) { return GetVersionExA(v); }
// Test hook: the version the calls above report from now on (major 0
// restores 5.1.2600).
ORV_WIN32 void OrvSetSystemVersion(DWORD major, DWORD minor, DWORD build);

// Features for IsProcessorFeaturePresent, answered from OrvCpuFeatures().
#define PF_MMX_INSTRUCTIONS_AVAILABLE 3
#define PF_XMMI_INSTRUCTIONS_AVAILABLE 6
#define PF_3DNOW_INSTRUCTIONS_AVAILABLE 7
#define PF_RDTSC_INSTRUCTION_AVAILABLE 8
#define PF_XMMI64_INSTRUCTIONS_AVAILABLE 10
ORV_WIN32 BOOL IsProcessorFeaturePresent(DWORD ProcessorFeature);

// The process: a pseudo handle, its id and its priority class (accepted
// and remembered; no effect on scheduling).
ORV_WIN32 HANDLE GetCurrentProcess();
ORV_WIN32 DWORD GetCurrentProcessId();
ORV_WIN32 BOOL SetPriorityClass(HANDLE hProcess, DWORD dwPriorityClass);
ORV_WIN32 DWORD GetPriorityClass(HANDLE hProcess);

// ---------------------------------------------------------------------
// Time. Every tick count, wait and sleep reads one monotonic clock.
// GetTickCount and timeGetTime are its milliseconds (since boot) cut to
// 32 bits, so they wrap like the originals; the performance counter runs
// at 10 MHz on the same clock. The local and system times read the
// calendar clock.
ORV_WIN32 void GetLocalTime(LPSYSTEMTIME lpSystemTime);
ORV_WIN32 void GetSystemTime(LPSYSTEMTIME lpSystemTime);
ORV_WIN32 DWORD GetTickCount();
ORV_WIN32 DWORD timeGetTime();
ORV_WIN32 BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount);
ORV_WIN32 BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency);

// The factor ORV_TIME_SCALE applies to finite time-outs and sleeps (1 when
// unset or not a positive number), and a time-out scaled by it (INFINITE
// stays INFINITE; a non-zero time-out never scales below 1 ms).
ORV_WIN32 double OrvTimeScale();
ORV_WIN32 DWORD OrvScaleTimeout(DWORD milliseconds);

// ---------------------------------------------------------------------
// Languages. The user's (and the system's) language is the POSIX locale's:
// the first of LC_ALL, LC_MESSAGES and LANG that is set; one starting with
// "ja" is Japanese, anything else (or none) English. Resources given in
// several languages are chosen by it (FindResourceA, LoadStringA).
typedef WORD LANGID;
#define MAKELANGID(p, s) ((LANGID)((((WORD)(s)) << 10) | (WORD)(p)))
#define PRIMARYLANGID(lgid) ((WORD)(lgid) & 0x3ff)
#define SUBLANGID(lgid) ((WORD)(lgid) >> 10)
#define LANG_NEUTRAL 0x00
#define LANG_ENGLISH 0x09
#define LANG_JAPANESE 0x11
#define SUBLANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define SUBLANG_ENGLISH_US 0x01
ORV_WIN32 LANGID GetUserDefaultUILanguage();
ORV_WIN32 LANGID GetUserDefaultLangID();
ORV_WIN32 LANGID GetSystemDefaultUILanguage();
ORV_WIN32 LANGID GetSystemDefaultLangID();
// The language a resource file names: "ja" (Japanese), "en" (English),
// "neutral", or a number (0x0411). FALSE for anything else.
ORV_WIN32 BOOL OrvLanguageFromName(const char* name, LANGID* language);

// ---------------------------------------------------------------------
// Arithmetic and formatting.

// a * b / c with a 64-bit intermediate, rounded half away from zero; -1
// when c is 0 or the result does not fit in 32 bits.
ORV_WIN32 int MulDiv(int nNumber, int nNumerator, int nDenominator);

// Formatting into a buffer of at most 1024 bytes (the rest is cut off):
// %[-][0][width][.precision][l|h]{d,i,u,x,X,c,s,p} and %%, where a long
// is 32 bits (%ld takes a LONG). Returns the characters stored, without
// the terminating zero.
ORV_WIN32 int wvsprintfA(LPSTR lpOutput, LPCSTR lpFormat, va_list arglist);
ORV_WIN32 int wsprintfA(LPSTR lpOutput, LPCSTR lpFormat, ...);
#define wsprintf wsprintfA
#define wvsprintf wvsprintfA

ORV_WIN32 int lstrlenA(LPCSTR lpString);
ORV_WIN32 LPSTR lstrcpyA(LPSTR lpString1, LPCSTR lpString2);
ORV_WIN32 LPSTR lstrcpynA(LPSTR lpString1, LPCSTR lpString2, int iMaxLength);
ORV_WIN32 LPSTR lstrcatA(LPSTR lpString1, LPCSTR lpString2);
ORV_WIN32 int lstrcmpA(LPCSTR lpString1, LPCSTR lpString2);
ORV_WIN32 int lstrcmpiA(LPCSTR lpString1, LPCSTR lpString2);
inline int lstrlen(LPCSTR s) { return lstrlenA(s); }
inline LPSTR lstrcpy(LPSTR d, LPCSTR s) { return lstrcpyA(d, s); }
inline LPSTR lstrcpyn(LPSTR d, LPCSTR s, int n) { return lstrcpynA(d, s, n); }
inline LPSTR lstrcat(LPSTR d, LPCSTR s) { return lstrcatA(d, s); }
inline int lstrcmp(LPCSTR a, LPCSTR b) { return lstrcmpA(a, b); }
inline int lstrcmpi(LPCSTR a, LPCSTR b) { return lstrcmpiA(a, b); }

// ---------------------------------------------------------------------
// Diagnostics.

// Written to stderr only when the environment variable ORV_DEBUG_OUTPUT is
// set (to anything); otherwise dropped.
ORV_WIN32 void OutputDebugStringA(LPCSTR lpOutputString);
inline void OutputDebugString(LPCSTR s) { OutputDebugStringA(s); }

#define MB_OK 0x00000000u
#define MB_OKCANCEL 0x00000001u
#define MB_ABORTRETRYIGNORE 0x00000002u
#define MB_YESNOCANCEL 0x00000003u
#define MB_YESNO 0x00000004u
#define MB_RETRYCANCEL 0x00000005u
#define MB_CANCELTRYCONTINUE 0x00000006u
#define MB_TYPEMASK 0x0000000Fu
#define MB_ICONHAND 0x00000010u
#define MB_ICONQUESTION 0x00000020u
#define MB_ICONEXCLAMATION 0x00000030u
#define MB_ICONASTERISK 0x00000040u
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_ICONMASK 0x000000F0u
#define MB_DEFBUTTON1 0x00000000u
#define MB_DEFBUTTON2 0x00000100u
#define MB_DEFBUTTON3 0x00000200u
#define MB_DEFBUTTON4 0x00000300u
#define MB_DEFMASK 0x00000F00u
#define MB_APPLMODAL 0x00000000u
#define MB_SYSTEMMODAL 0x00001000u
#define MB_TASKMODAL 0x00002000u
#define MB_SETFOREGROUND 0x00010000u
#define MB_TOPMOST 0x00040000u

#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7
#define IDTRYAGAIN 10
#define IDCONTINUE 11

// Headless message box: the text and caption are logged to stderr and the
// box is answered with its default button (MB_DEFBUTTON2/3 honoured; a
// default beyond the box's buttons means the first), unless a hook is set.
ORV_WIN32 int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType);
inline int MessageBox(HWND w, LPCSTR text, LPCSTR caption, UINT type) {
  return MessageBoxA(w, text, caption, type);
}
// Test hook: when set, every message box calls it instead (after logging)
// and returns its answer. Pass NULL to restore the default answer.
typedef int (*OrvMessageBoxHook)(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType);
ORV_WIN32 void OrvSetMessageBoxHook(OrvMessageBoxHook hook);
// Whether message boxes are logged to stderr (on at the start): a program
// that tells its user the text itself turns the log off.
ORV_WIN32 void OrvSetMessageBoxLogging(BOOL on);
