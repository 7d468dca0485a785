/*
 * Derives the folder of a target file and picks a free temporary name, asking the system first and
 * trying numbered names after that.
 */
#include "common/temp_names.h"

#include <cstdio>
#include <cstring>

#include "win32/win32.h"

namespace orv {

namespace {
constexpr int kFallbackTries = 20;
}  // namespace

void GetTargetDirectory(char (&buffer)[kNameBuffer], const char* name) {
  buffer[0] = 0;
  char* filePart = nullptr;
  const DWORD n = GetFullPathNameA(name, kNameBuffer, buffer, &filePart);
  // A result of kNameBuffer or more is the size needed, not a length written, so the buffer holds
  // no usable path.
  if (n == 0 || n >= kNameBuffer) {
    buffer[0] = 0;
    return;
  }
  buffer[OrvPathFileNameOffset(buffer)] = 0;
}

void MakeTempFileName(const char* folder, const char* prefix, long number, char (&buffer)[kNameBuffer]) {
  if (GetTempFileNameA(folder, prefix, 0, buffer) != 0) return;
  if (number == 0) {
    SYSTEMTIME now;
    GetSystemTime(&now);
    // At 14:05:09 this gives 140509.
    number = long(now.wHour) * 10000 + long(now.wMinute) * 100 + long(now.wSecond);
  }
  for (int i = 0; i < kFallbackTries; ++i, ++number) {
    const int n = std::snprintf(buffer, kNameBuffer, "%s%s%ld.tmp", folder, prefix, number);
    // snprintf returns the untruncated length, so a name too long for the buffer is passed over
    // here.
    if (n > 0 && DWORD(n) < kNameBuffer && !FileExistsCheck(buffer)) return;
  }
  std::snprintf(buffer, kNameBuffer, "%s", folder);
}

bool FileExistsCheck(const char* name) {
  if (!name || !*name) return false;
  HANDLE file = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

}  // namespace orv
