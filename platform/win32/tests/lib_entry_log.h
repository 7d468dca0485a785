// Test libraries record their entry-routine calls, one line each, in the
// file named by ORV_TEST_ENTRY_LOG (when it is set).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "win32/win32.h"

inline void RecordEntry(const char* library, DWORD reason) {
  const char* log = getenv("ORV_TEST_ENTRY_LOG");
  if (!log || !*log) return;
  int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char line[128];
  size_t n = strlen(library);
  memcpy(line, library, n);
  const char* what = reason == DLL_PROCESS_ATTACH ? " attach\n" : reason == DLL_PROCESS_DETACH ? " detach\n" : " other\n";
  memcpy(line + n, what, strlen(what));
  ssize_t ignored = write(fd, line, n + strlen(what));
  (void)ignored;
  close(fd);
}
