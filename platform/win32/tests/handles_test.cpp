/*
 * Checks that CloseHandle refuses null and a number that names no open handle, and that a new
 * thread starts with its own last error at 0.
 */
#include <gtest/gtest.h>

#include <thread>

#include "win32/win32.h"

TEST(Handles, ClosingAnUnknownHandleFails) {
  SetLastError(0);
  EXPECT_FALSE(CloseHandle(reinterpret_cast<HANDLE>(uintptr_t{0x12345})));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(CloseHandle(nullptr));
}

TEST(Handles, LastErrorIsPerThread) {
  SetLastError(ERROR_DISK_FULL);
  DWORD seen = 1;
  std::thread t([&] { seen = GetLastError(); });
  t.join();
  EXPECT_EQ(seen, 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_DISK_FULL));
}
