/*
 * Writes session log entries to a file in the module's folder when a registry value asks for them.
 * Begin needs the module paths to be derived already, because it builds the log path from the
 * folder; it also resets the flags and makes the lock. Formatted texts pass through one writer,
 * which appends under that lock. End switches logging off before it deletes the lock.
 */
#include "base/session_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/log_file.h"
#include "common/registry_dword.h"
#include "base/build.h"
#include "base/module.h"
#include "win32/win32.h"

namespace encfront {
namespace {

constexpr const char* kLogFileName = "EncFrontLog.txt";
constexpr const char* kLogModeValue = "dwLogMode";
constexpr size_t kMessageBytes = 1024;

struct LogState {
  std::atomic<bool> on{false};
  std::atomic<bool> written{false};
  std::atomic<bool> lockMade{false};
  CRITICAL_SECTION lock;
  char path[kPathBuffer] = {};
};

LogState& Log() {
  static LogState state;
  return state;
}

}  // namespace

void BeginSessionLog() {
  LogState& log = Log();
  log.on = false;
  log.written = false;
  DWORD mode = LOG_OFF;
  orv::ReadRegistryDword(kSessionDebugKey, kLogModeValue, &mode);
  JoinLibraryPath(log.path, Module().folder, kLogFileName);
  // Opening the file and closing it at once proves that it can be written; when that fails the log
  // stays off.
  if (mode == LOG_NEW || mode == LOG_APPEND) {
    HANDLE file = CreateFileA(log.path, GENERIC_WRITE, 0, nullptr, mode == LOG_NEW ? CREATE_ALWAYS : OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
      log.on = true;
    }
  }
  // A second begin without an end keeps the existing lock, as initializing a critical section
  // twice is undefined.
  if (!log.lockMade) {
    InitializeCriticalSection(&log.lock);
    log.lockMade = true;
  }
}

void EndSessionLog() {
  LogState& log = Log();
  log.on = false;
  // The exchange lets one caller at most delete the lock.
  if (log.lockMade.exchange(false)) DeleteCriticalSection(&log.lock);
}

bool SessionLogWritten() { return Log().written; }

void OutputLogWrite(const char* function, const char* message) {
  LogState& log = Log();
  if (!log.on || !log.lockMade) return;
  log.written = true;
  EnterCriticalSection(&log.lock);
  orv::AppendLogEntry(log.path, function, message);
  LeaveCriticalSection(&log.lock);
}

void OutputLogString(const char* function, LogText text, ...) {
  if (!Log().on || text < 0 || text >= LOG_TEXT_COUNT) return;
  char message[kMessageBytes];
  va_list args;
  va_start(args, text);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // A text longer than 1023 characters is cut, and still ends in a zero.
  std::vsnprintf(message, sizeof message, kLogTexts[text], args);
#pragma GCC diagnostic pop
  va_end(args);
  OutputLogWrite(function, message);
}

}  // namespace encfront
