// The machine-wide attach counter "MThread": every process that loads the
// front end counts itself in, and out again when it unloads it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "library_folder.h"
#include "win32/win32.h"

namespace {

constexpr const char* kPeerVariable = "ENCFRONT_ATTACH_PEER";

// The counter as this process sees it now (-1 when there is none).
LONG Counter() {
  HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, "MThread");
  if (!mapping) return -1;
  const auto* count = static_cast<const volatile LONG*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 4));
  const LONG value = count ? *count : -1;
  if (count) UnmapViewOfFile(const_cast<const LONG*>(count));
  CloseHandle(mapping);
  return value;
}

HMODULE LoadFrontEnd() {
  return LoadLibraryA((encfront_test::BuildFolder() / "EncFront.dll").c_str());
}

// The second process: loads the front end beside the first one, then
// unloads it. Exits with 0, or with the number of the check that failed.
int RunPeer() {
  HMODULE module = LoadFrontEnd();
  if (!module) return 10;
  if (Counter() != 2) return 11;
  FreeLibrary(module);
  if (Counter() != 1) return 12;
  return 0;
}

[[maybe_unused]] const bool g_peer = [] {
  if (std::getenv(kPeerVariable)) _exit(RunPeer());
  return false;
}();

int RunPeerProcess() {
  orv::test::RunOptions options;
  options.env = {{kPeerVariable, "1"}};
  return orv::test::RunCommand({"/proc/self/exe"}, options).exitCode;
}

TEST(AttachCounter, TwoProcessesCountTwoAndOneAfterOneUnloads) {
  HMODULE module = LoadFrontEnd();
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(Counter(), 1);
  EXPECT_EQ(RunPeerProcess(), 0);  // it saw 2, then 1 after its unload
  EXPECT_EQ(Counter(), 1);
  FreeLibrary(module);
  EXPECT_EQ(Counter(), -1);  // the last user gone, the counter goes too
}

}  // namespace
