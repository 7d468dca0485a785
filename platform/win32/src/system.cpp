// System information, the process, debugger output and message boxes.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "win32/sync.h"
#include "win32/system.h"

// Answers Win32 queries about the machine, the process and the user's language from POSIX calls,
// environment variables and a few process-wide settings. The reported version sits behind a mutex
// because its three numbers must change together, while the priority class, the message box hook
// and the logging switch are single atomics. A message box goes first to the log, if that is on,
// and is then answered by the hook or, without one, by its default button. No set-up call is
// needed, as each setting starts with a usable default.
void GetSystemInfo(LPSYSTEM_INFO lpSystemInfo) {
  if (!lpSystemInfo) return;
  *lpSystemInfo = SYSTEM_INFO{};
  // The x86 answer: architecture word and its reserved half both 0.
  lpSystemInfo->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_INTEL;
  lpSystemInfo->wReserved = 0;
  lpSystemInfo->dwPageSize = static_cast<DWORD>(sysconf(_SC_PAGESIZE));
  lpSystemInfo->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(uintptr_t{0x10000});
  lpSystemInfo->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(uintptr_t{0x7FFFFFFEFFFF});
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf returns -1 on failure, which counts as one processor. The ceiling of 64 keeps the
  // count within the mask below, which has one bit for each processor.
  DWORD count = online < 1 ? 1 : online > 64 ? 64 : static_cast<DWORD>(online);
  lpSystemInfo->dwNumberOfProcessors = count;
  // Sets the low `count` bits: 4 processors give (1 << 4) - 1 = 0xF. The full 64 is handled apart
  // because shifting a 64-bit value by 64 is undefined.
  lpSystemInfo->dwActiveProcessorMask = count >= 64 ? ~DWORD_PTR{0} : (DWORD_PTR{1} << count) - 1;
  lpSystemInfo->dwProcessorType = PROCESSOR_INTEL_PENTIUM;
  lpSystemInfo->dwAllocationGranularity = 65536;
  lpSystemInfo->wProcessorLevel = 6;
  lpSystemInfo->wProcessorRevision = 0;
}

namespace {

struct Version {
  DWORD major, minor, build;
};
constexpr Version kDefaultVersion{5, 1, 2600};
std::mutex g_versionLock;
Version g_version = kDefaultVersion;

// Hands out a copy made under the lock, so a caller never mixes numbers from before and after a
// call to OrvSetSystemVersion.
Version CurrentVersion() {
  std::lock_guard<std::mutex> g(g_versionLock);
  return g_version;
}

}  // namespace

DWORD GetVersion() {
  const Version v = CurrentVersion();
  // Major goes in the low byte, minor in the next, the build from bit 16 up: 5.1.2600 gives
  // 0x0A280105. The 0x7FFF mask keeps the top bit clear, which marks the NT family.
  return (v.major & 0xFF) | (v.minor & 0xFF) << 8 | (v.build & 0x7FFF) << 16;
}

BOOL GetVersionExA(LPOSVERSIONINFOA lpVersionInformation) {
  if (!lpVersionInformation) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const DWORD size = lpVersionInformation->dwOSVersionInfoSize;
  // The caller must fill in the size beforehand. It tells which of the two structures was passed
  // and bounds the memset below, so any other value is refused before anything is written.
  if (size != sizeof(OSVERSIONINFOA) && size != sizeof(OSVERSIONINFOEXA)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  const Version v = CurrentVersion();
  // Clears the whole structure the caller declared, so the extra fields of the longer form read as
  // zero. This wipes the size field too, hence its rewrite on the next line.
  std::memset(lpVersionInformation, 0, size);
  lpVersionInformation->dwOSVersionInfoSize = size;
  lpVersionInformation->dwMajorVersion = v.major;
  lpVersionInformation->dwMinorVersion = v.minor;
  lpVersionInformation->dwBuildNumber = v.build;
  lpVersionInformation->dwPlatformId = VER_PLATFORM_WIN32_NT;
  return TRUE;
}

void OrvSetSystemVersion(DWORD major, DWORD minor, DWORD build) {
  std::lock_guard<std::mutex> g(g_versionLock);
  // A major of 0 restores the default, whatever minor and build are.
  g_version = major == 0 ? kDefaultVersion : Version{major, minor, build};
}

BOOL IsProcessorFeaturePresent(DWORD ProcessorFeature) {
  const DWORD f = OrvCpuFeatures();
  switch (ProcessorFeature) {
    case PF_MMX_INSTRUCTIONS_AVAILABLE:
      return (f & ORV_CPU_MMX) != 0;
    case PF_XMMI_INSTRUCTIONS_AVAILABLE:
      return (f & ORV_CPU_SSE) != 0;
    case PF_XMMI64_INSTRUCTIONS_AVAILABLE:
      return (f & ORV_CPU_SSE2) != 0;
    case PF_3DNOW_INSTRUCTIONS_AVAILABLE:
      return (f & ORV_CPU_3DNOW) != 0;
    case PF_RDTSC_INSTRUCTION_AVAILABLE:
      return TRUE;
    default:
      return FALSE;
  }
}

HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

namespace {
std::atomic<DWORD> g_priorityClass{NORMAL_PRIORITY_CLASS};
}

BOOL SetPriorityClass(HANDLE hProcess, DWORD dwPriorityClass) {
  if (hProcess != GetCurrentProcess()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  switch (dwPriorityClass) {
    case IDLE_PRIORITY_CLASS:
    case BELOW_NORMAL_PRIORITY_CLASS:
    case NORMAL_PRIORITY_CLASS:
    case ABOVE_NORMAL_PRIORITY_CLASS:
    case HIGH_PRIORITY_CLASS:
    case REALTIME_PRIORITY_CLASS:
      // The class is only recorded here, for GetPriorityClass to give back.
      g_priorityClass.store(dwPriorityClass);
      return TRUE;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
}

DWORD GetPriorityClass(HANDLE hProcess) {
  if (hProcess != GetCurrentProcess()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return g_priorityClass.load();
}

void OutputDebugStringA(LPCSTR lpOutputString) {
  // The variable is looked up on each call and only its presence counts, so an empty value also
  // turns the output on.
  if (!lpOutputString || !std::getenv("ORV_DEBUG_OUTPUT")) return;
  std::fputs(lpOutputString, stderr);
  std::fflush(stderr);
}

namespace {

std::atomic<OrvMessageBoxHook> g_messageBoxHook{nullptr};
std::atomic<bool> g_messageBoxLogging{true};

// The buttons of each kind of box, first to last.
int DefaultAnswer(UINT uType) {
  // The row number is the MB_TYPEMASK value, so the rows must stay in the order of the MB_
  // constants. A 0 marks a button the box doesn't have.
  static const int kButtons[][3] = {
      {IDOK, 0, 0},                       // MB_OK
      {IDOK, IDCANCEL, 0},                // MB_OKCANCEL
      {IDABORT, IDRETRY, IDIGNORE},       // MB_ABORTRETRYIGNORE
      {IDYES, IDNO, IDCANCEL},            // MB_YESNOCANCEL
      {IDYES, IDNO, 0},                   // MB_YESNO
      {IDRETRY, IDCANCEL, 0},             // MB_RETRYCANCEL
      {IDCANCEL, IDTRYAGAIN, IDCONTINUE}, // MB_CANCELTRYCONTINUE
  };
  UINT kind = uType & MB_TYPEMASK;
  if (kind >= sizeof(kButtons) / sizeof(kButtons[0])) kind = 0;
  UINT index = (uType & MB_DEFMASK) >> 8;
  // MB_YESNO with MB_DEFBUTTON2 gives index 1 and so IDNO; with MB_DEFBUTTON3 it meets the 0 in
  // its row and falls back to IDYES.
  if (index > 2 || kButtons[kind][index] == 0) index = 0;
  return kButtons[kind][index];
}

}  // namespace

void OrvSetMessageBoxHook(OrvMessageBoxHook hook) { g_messageBoxHook.store(hook); }

void OrvSetMessageBoxLogging(BOOL on) { g_messageBoxLogging.store(on != FALSE); }

int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
  if (g_messageBoxLogging.load()) {
    std::fprintf(stderr, "[MessageBox] %s: %s\n", lpCaption ? lpCaption : "Error", lpText ? lpText : "");
    std::fflush(stderr);
  }
  // The hook is loaded once into a local, so clearing it from another thread between the test and
  // the call can't lead to a call through null.
  if (OrvMessageBoxHook hook = g_messageBoxHook.load()) return hook(hWnd, lpText, lpCaption, uType);
  return DefaultAnswer(uType);
}

LANGID GetUserDefaultUILanguage() {
  // The first variable that is set and not empty decides, and the `break` stops the search there:
  // LC_ALL=en_US with LANG=ja_JP gives English.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    if (std::strncmp(value, "ja", 2) == 0) return MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT);
    break;
  }
  return MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
}

LANGID GetUserDefaultLangID() { return GetUserDefaultUILanguage(); }
LANGID GetSystemDefaultUILanguage() { return GetUserDefaultUILanguage(); }
LANGID GetSystemDefaultLangID() { return GetUserDefaultUILanguage(); }

BOOL OrvLanguageFromName(const char* name, LANGID* language) {
  if (!name || !language) return FALSE;
  if (std::strcmp(name, "ja") == 0) {
    *language = MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT);
  } else if (std::strcmp(name, "en") == 0) {
    *language = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
  } else if (std::strcmp(name, "neutral") == 0) {
    *language = MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);
  } else {
    // Any other name is read as a number, with base 0 accepting both "1041" and "0x411" for the
    // same language.
    char* end = nullptr;
    unsigned long v = std::strtoul(name, &end, 0);
    // The test of `*name` is needed because an empty string would otherwise parse as 0 with
    // nothing left over. On failure `*language` is left untouched.
    if (!*name || *end || v > 0xFFFF) return FALSE;
    *language = LANGID(v);
  }
  return TRUE;
}
