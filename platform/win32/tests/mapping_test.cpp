// Named file mappings: shared between processes, counted like the attach
// counters of the libraries, removed with their last user.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "win32/win32.h"

extern char** environ;

namespace {

constexpr const char* kPeerVariable = "ORV_WIN32_MAPPING_PEER";
constexpr LONG kSeed = 0x5EED;

// The other process: this test program started again with kPeerVariable
// naming the mapping. It checks what the first process wrote, adds to the
// shared counter and leaves a message, then exits with 0 or the number of
// the step that failed.
int RunPeer(const char* name) {
  HANDLE opened = OpenFileMapping(FILE_MAP_ALL_ACCESS, FALSE, name);
  if (!opened) return 10;
  auto* words = static_cast<volatile LONG*>(MapViewOfFile(opened, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  if (!words) return 11;
  if (words[0] != kSeed) return 12;
  SetLastError(0);
  HANDLE created = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name);
  if (!created || GetLastError() != ERROR_ALREADY_EXISTS) return 13;
  InterlockedIncrement(&words[1]);
  std::strcpy(const_cast<char*>(reinterpret_cast<volatile char*>(words) + 16), "from the peer");
  UnmapViewOfFile(const_cast<LONG*>(words));
  CloseHandle(created);
  CloseHandle(opened);
  return 0;
}

// The other process in its second role: it creates the mapping, uses it
// and ends without closing anything.
int RunLeavingPeer(const char* name) {
  HANDLE h = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8, name);
  if (!h || GetLastError() != ERROR_SUCCESS) return 20;
  auto* p = static_cast<volatile LONG*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  if (!p) return 21;
  InterlockedIncrement(p);
  return 0;
}

[[maybe_unused]] const bool g_peer = [] {
  const char* value = std::getenv(kPeerVariable);
  if (!value) return false;
  if (std::strncmp(value, "leave:", 6) == 0) std::exit(RunLeavingPeer(value + 6));  // a normal end
  _exit(RunPeer(value));
}();

// Runs the peer on `name` and returns its exit status (-1 when it could
// not be started or did not exit normally).
int RunPeerProcess(const std::string& name) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back(std::string(kPeerVariable) + "=" + name);
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  char program[] = "/proc/self/exe";
  char* argv[] = {program, nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, program, nullptr, nullptr, argv, envp.data()) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::string UniqueName(const char* stem) {
  static int serial = 0;
  return std::string(stem) + "-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
}

std::string ShmPath(const std::string& name) {
  return "/dev/shm/orv-" + std::to_string(getuid()) + "-" + name;
}

TEST(FileMappings, ANamedMappingIsSharedWithAnotherProcess) {
  const std::string name = UniqueName("Qz1VideoMapTest");
  SetLastError(ERROR_ALREADY_EXISTS);
  HANDLE h = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
  auto* words = static_cast<volatile LONG*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 4096));
  ASSERT_NE(words, nullptr);
  EXPECT_EQ(words[1], 0);  // a new mapping starts zeroed
  words[0] = kSeed;
  InterlockedIncrement(&words[1]);

  ASSERT_EQ(RunPeerProcess(name), 0);
  EXPECT_EQ(words[1], 2);
  EXPECT_STREQ(const_cast<const char*>(reinterpret_cast<volatile char*>(words) + 16), "from the peer");
  ASSERT_EQ(RunPeerProcess(name), 0);
  EXPECT_EQ(words[1], 3);

  UnmapViewOfFile(const_cast<LONG*>(words));
  CloseHandle(h);
}

TEST(FileMappings, TheNameGoesWithTheLastHandleOrView) {
  const std::string name = UniqueName("life");
  HANDLE h = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, name.c_str());
  ASSERT_NE(h, nullptr);
  auto* p = static_cast<char*>(MapViewOfFile(h, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(p, nullptr);
  std::strcpy(p, "kept");
  // The view alone keeps the mapping and its name.
  CloseHandle(h);
  HANDLE again = OpenFileMapping(FILE_MAP_READ, FALSE, name.c_str());
  ASSERT_NE(again, nullptr);
  auto* q = static_cast<const char*>(MapViewOfFile(again, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(q, nullptr);
  EXPECT_STREQ(q, "kept");
  UnmapViewOfFile(q);
  CloseHandle(again);
  EXPECT_EQ(access(ShmPath(name).c_str(), F_OK), 0);
  UnmapViewOfFile(p);
  // No process uses it any more: the name is gone and a new one starts afresh.
  EXPECT_NE(access(ShmPath(name).c_str(), F_OK), 0);
  SetLastError(0);
  EXPECT_EQ(OpenFileMapping(FILE_MAP_READ, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  HANDLE fresh = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, name.c_str());
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
  auto* r = static_cast<const char*>(MapViewOfFile(fresh, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r[0], 0);
  UnmapViewOfFile(r);
  CloseHandle(fresh);
}

TEST(FileMappings, AProcessThatEndsWithoutClosingLeavesNothingBehind) {
  const std::string name = UniqueName("leaver");
  ASSERT_EQ(RunPeerProcess("leave:" + name), 0);
  EXPECT_NE(access(ShmPath(name).c_str(), F_OK), 0);
  SetLastError(0);
  EXPECT_EQ(OpenFileMapping(FILE_MAP_READ, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST(FileMappings, AnObjectLeftByACrashedProcessStartsAfresh) {
  const std::string name = UniqueName("stale");
  const std::string shm = "/orv-" + std::to_string(getuid()) + "-" + name;
  int fd = shm_open(shm.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 4096), 0);
  ASSERT_EQ(pwrite(fd, "junk", 4, 0), 4);
  close(fd);  // nobody holds it: as after a crash

  SetLastError(0);
  EXPECT_EQ(OpenFileMapping(FILE_MAP_READ, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  fd = shm_open(shm.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);  // left behind again
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 16), 0);
  ASSERT_EQ(pwrite(fd, "junk", 4, 0), 4);
  close(fd);
  HANDLE h = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, name.c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
  auto* p = static_cast<const LONG*>(MapViewOfFile(h, FILE_MAP_READ, 0, 0, 16));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0], 0);
  UnmapViewOfFile(p);
  CloseHandle(h);
}

TEST(FileMappings, ASecondCreateInTheProcessOpensTheSameMemory) {
  const std::string name = UniqueName("twice");
  HANDLE a = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, name.c_str());
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
  HANDLE b = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, name.c_str());
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
  auto* pa = static_cast<volatile LONG*>(MapViewOfFile(a, FILE_MAP_ALL_ACCESS, 0, 0, 4));
  auto* pb = static_cast<volatile LONG*>(MapViewOfFile(b, FILE_MAP_ALL_ACCESS, 0, 0, 4));
  ASSERT_TRUE(pa && pb);
  InterlockedIncrement(pa);
  InterlockedIncrement(pb);
  EXPECT_EQ(*pa, 2);
  UnmapViewOfFile(const_cast<LONG*>(pa));
  UnmapViewOfFile(const_cast<LONG*>(pb));
  CloseHandle(a);
  CloseHandle(b);
}

// ORV_OBJECT_NAMESPACE gives a process, and the processes it starts, names
// of their own: a name in the space is another object than the same name
// outside it, a child in the same space shares it, and a name made in the
// space is absent outside.
TEST(FileMappings, ANameSpaceKeepsItsObjectsToItsOwnProcesses) {
  const std::string name = UniqueName("MThreadTest"), inner = UniqueName("inner");
  const std::string space = "suite-" + std::to_string(getpid());
  HANDLE outside = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str());
  ASSERT_NE(outside, nullptr);
  auto* outer = static_cast<volatile LONG*>(MapViewOfFile(outside, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(outer, nullptr);
  outer[0] = 7;

  ASSERT_EQ(setenv("ORV_OBJECT_NAMESPACE", space.c_str(), 1), 0);
  SetLastError(ERROR_ALREADY_EXISTS);
  HANDLE inside = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str());
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));  // not the object outside
  HANDLE innerOnly = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, inner.c_str());
  auto* words = inside ? static_cast<volatile LONG*>(MapViewOfFile(inside, FILE_MAP_ALL_ACCESS, 0, 0, 0)) : nullptr;
  if (words) {
    EXPECT_EQ(words[0], 0);
    words[0] = kSeed;
    EXPECT_EQ(RunPeerProcess(name), 0);  // in the same space: it finds the seed
    EXPECT_EQ(words[1], 1);
  }
  EXPECT_EQ(access(ShmPath(space + ":" + name).c_str(), F_OK), 0);
  unsetenv("ORV_OBJECT_NAMESPACE");
  ASSERT_NE(words, nullptr);
  ASSERT_NE(innerOnly, nullptr);

  EXPECT_EQ(outer[0], 7);
  EXPECT_EQ(outer[1], 0);
  EXPECT_EQ(RunPeerProcess(name), 12);  // outside: the object without the seed
  SetLastError(0);
  EXPECT_EQ(OpenFileMapping(FILE_MAP_READ, FALSE, inner.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));

  UnmapViewOfFile(const_cast<LONG*>(words));
  UnmapViewOfFile(const_cast<LONG*>(outer));
  for (HANDLE h : {outside, inside, innerOnly}) CloseHandle(h);
  EXPECT_NE(access(ShmPath(space + ":" + name).c_str(), F_OK), 0);
}

// The test hook makes the creation of one name fail, nothing else: an
// existing object of that name can still be opened, and clearing the hook
// lets the name be created again.
TEST(FileMappings, TheFailureHookRefusesTheCreationOfItsNameOnly) {
  const std::string name = UniqueName("refused"), other = UniqueName("allowed");
  HANDLE existing = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, name.c_str());
  ASSERT_NE(existing, nullptr);
  OrvFailFileMappingCreation(name.c_str());
  SetLastError(0);
  EXPECT_EQ(CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
  HANDLE opened = OpenFileMapping(FILE_MAP_READ, FALSE, name.c_str());
  EXPECT_NE(opened, nullptr);
  HANDLE allowed = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, other.c_str());
  EXPECT_NE(allowed, nullptr);
  OrvFailFileMappingCreation(nullptr);
  HANDLE again = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, name.c_str());
  EXPECT_NE(again, nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
  for (HANDLE h : {existing, opened, allowed, again})
    if (h) CloseHandle(h);
}

TEST(FileMappings, UnnamedMappingsArePrivate) {
  HANDLE a = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 100, nullptr);
  HANDLE b = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 100, nullptr);
  ASSERT_TRUE(a && b);
  auto* pa = static_cast<char*>(MapViewOfFile(a, FILE_MAP_WRITE, 0, 0, 0));
  auto* pb = static_cast<char*>(MapViewOfFile(b, FILE_MAP_WRITE, 0, 0, 0));
  pa[99] = 1;
  EXPECT_EQ(pb[99], 0);
  UnmapViewOfFile(pa);
  UnmapViewOfFile(pb);
  CloseHandle(a);
  CloseHandle(b);
}

TEST(FileMappings, BadRequestsFail) {
  const std::string name = UniqueName("bad");
  HANDLE h = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str());
  HANDLE ro = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 4096, nullptr);
  ASSERT_TRUE(h && ro);
  HANDLE ev = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  struct Case {
    const char* what;
    HANDLE mapping;
    DWORD access, offset;
    SIZE_T bytes;
    DWORD error;
  } cases[] = {
      {"not a mapping", ev, FILE_MAP_READ, 0, 0, ERROR_INVALID_HANDLE},
      {"view beyond the end", h, FILE_MAP_READ, 0, 4097, ERROR_ACCESS_DENIED},
      {"offset off the granularity", h, FILE_MAP_READ, 4096, 0, 1132},
      {"offset past the end", h, FILE_MAP_READ, 65536, 0, ERROR_INVALID_PARAMETER},
      {"write view of a read-only mapping", ro, FILE_MAP_WRITE, 0, 0, ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(MapViewOfFile(c.mapping, c.access, 0, c.offset, c.bytes), nullptr) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  SetLastError(0);
  EXPECT_EQ(CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, "zero-size"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(CreateFileMapping(ev, nullptr, PAGE_READWRITE, 0, 16, nullptr), nullptr);
  int local = 0;
  EXPECT_FALSE(UnmapViewOfFile(&local));
  CloseHandle(ev);
  CloseHandle(ro);
  CloseHandle(h);
}

}  // namespace
