/*
 * Writes log entries whose texts come from the module's string resources, to a file whose use is
 * chosen by a registry value. One process-wide state holds the path, the on/off flag and the lock.
 * Entries reach the file only after PrepareLog has enabled logging and CreateLogLock has made the
 * lock; before that they are dropped.
 */
#include "hostplugin/src/plugin_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "common/log_file.h"
#include "common/registry_dword.h"
#include "hostplugin/src/plugin_state.h"
#include "win32/win32.h"

namespace hox {
namespace {

constexpr size_t kMessageBytes = 1024;

struct LogState {
  std::atomic<bool> enabled{false};
  std::atomic<bool> lockMade{false};
  CRITICAL_SECTION lock;
  char path[kPathChars] = {};
};

LogState& Log() {
  static LogState state;
  return state;
}

// CREATE_ALWAYS empties an existing file. The share mode is 0, so the handle must be closed before
// the log can be opened again.
bool CreateEmptyLog(const char* path) {
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

void AppendEntry(const char* function, const char* text) {
  LogState& log = Log();
  if (!log.enabled || !log.lockMade) return;
  EnterCriticalSection(&log.lock);
  orv::AppendLogEntry(log.path, function, text);
  LeaveCriticalSection(&log.lock);
}

}  // namespace

void PrepareLog(const char* folder) {
  LogState& log = Log();
  DWORD mode = LOG_OFF;
  orv::ReadRegistryDword(kDebugKey, "dwLogMode", &mode);
  JoinPluginPath(log.path, folder, kLogFileName);
  bool enabled = false;
  if (mode == LOG_NEW) {
    enabled = CreateEmptyLog(log.path);
  } else if (mode == LOG_APPEND) {
    // Opened only to test that the log exists; its contents stay, and a failed open falls through
    // to creating it.
    HANDLE file = CreateFileA(log.path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
      enabled = true;
    } else {
      enabled = CreateEmptyLog(log.path);
    }
  }
  log.enabled = enabled;
}

void CreateLogLock() {
  LogState& log = Log();
  if (log.lockMade) return;
  InitializeCriticalSection(&log.lock);
  // Set only after initialization, because AppendEntry takes this flag as leave to enter the
  // section.
  log.lockMade = true;
}

void DeleteLogLock() {
  LogState& log = Log();
  log.enabled = false;
  // The exchange lets a repeated call skip the deletion.
  if (log.lockMade.exchange(false)) DeleteCriticalSection(&log.lock);
}

const char* LogTextOf(LogText text) {
  const char* s = nullptr;
  if (LoadStringA(PluginModule(), text, reinterpret_cast<LPSTR>(&s), 0) == 0 || !s) return "";
  return s;
}

void OutputLogFile(const char* function, LogText text) {
  if (Log().enabled) AppendEntry(function, LogTextOf(text));
}

void OutputLogFormat(const char* function, LogText format, ...) {
  if (!Log().enabled) return;
  char message[kMessageBytes];
  va_list args;
  va_start(args, format);
  // Longer messages are cut to 1023 characters plus the terminator.
  std::vsnprintf(message, sizeof message, LogTextOf(format), args);
  va_end(args);
  AppendEntry(function, message);
}

}  // namespace hox
