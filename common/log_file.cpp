/*
 * Appends one entry to a log by opening, writing and closing the file, so no handle outlives the
 * call.
 */
#include "common/log_file.h"

#include <cstdio>
#include <cstring>

#include "win32/win32.h"

namespace orv {

void AppendLogEntry(const char* path, const char* function, const char* message) {
  // OPEN_EXISTING never creates the file, so entries are dropped unless a log is already there.
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  SetFilePointer(file, 0, nullptr, FILE_END);
  SYSTEMTIME t;
  GetLocalTime(&t);
  char stamp[64];
  // A four-digit year gives 24 bytes, tab included; n leaves out the terminator, which stays out
  // of the file.
  const int n = std::snprintf(stamp, sizeof stamp, "%4d/%2d/%2d %2d:%02d:%02d:%03d\t", t.wYear, t.wMonth, t.wDay,
                              t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
  DWORD written = 0;
  auto put = [&](const char* text, size_t bytes) { WriteFile(file, text, DWORD(bytes), &written, nullptr); };
  put(stamp, size_t(n));
  put(function, std::strlen(function));
  put("\r\n\t", 3);
  put(message, std::strlen(message));
  put("\r\n", 2);
  CloseHandle(file);
}

}  // namespace orv
