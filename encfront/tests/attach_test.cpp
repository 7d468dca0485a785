// The machine-wide attach counter "MThread": every process that loads the
// front end counts itself in, and out again when it unloads it. The test
// counts in a name space of its own (ORV_OBJECT_NAMESPACE), so processes
// elsewhere on the machine that hold the front end, such as another copy
// of the suite, do not change what it sees.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "library_folder.h"
#include "scoped_env.h"
#include "win32/win32.h"

extern char** environ;

namespace {

constexpr const char* kPeerVariable = "ENCFRONT_ATTACH_PEER";
constexpr const char* kBystanderVariable = "ENCFRONT_ATTACH_BYSTANDER";
constexpr const char* kSpaceVariable = "ORV_OBJECT_NAMESPACE";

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

// A process outside the test's name space: loads the front end, says so
// with one byte on stdout, and holds it until its stdin closes.
int RunBystander() {
  HMODULE module = LoadFrontEnd();
  if (write(1, module ? "1" : "0", 1) != 1 || !module) return 20;
  char c;
  while (read(0, &c, 1) > 0) {
  }
  FreeLibrary(module);
  return 0;
}

[[maybe_unused]] const bool g_peer = [] {
  if (std::getenv(kPeerVariable)) _exit(RunPeer());
  if (std::getenv(kBystanderVariable)) _exit(RunBystander());
  return false;
}();

// The bystander for the life of the object.
class Bystander {
 public:
  Bystander() {
    int ready[2], hold[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    if (pipe2(hold, O_CLOEXEC) != 0) {
      close(ready[0]);
      close(ready[1]);
      return;
    }
    std::vector<std::string> env;
    const std::string spaceSetting = std::string(kSpaceVariable) + "=";
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, spaceSetting.c_str(), spaceSetting.size()) != 0) env.emplace_back(*e);
    env.push_back(std::string(kBystanderVariable) + "=1");
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, hold[0], 0);
    posix_spawn_file_actions_adddup2(&actions, ready[1], 1);
    char program[] = "/proc/self/exe";
    char* argv[] = {program, nullptr};
    if (posix_spawn(&pid_, program, &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(hold[0]);
    close(ready[1]);
    char c = 0;
    loaded_ = pid_ > 0 && read(ready[0], &c, 1) == 1 && c == '1';
    close(ready[0]);
    holdFd_ = hold[1];
  }
  ~Bystander() {
    if (holdFd_ >= 0) close(holdFd_);
    int status = 0;
    if (pid_ > 0) waitpid(pid_, &status, 0);
  }
  Bystander(const Bystander&) = delete;
  Bystander& operator=(const Bystander&) = delete;
  bool loaded() const { return loaded_; }

 private:
  pid_t pid_ = -1;
  int holdFd_ = -1;
  bool loaded_ = false;
};

int RunPeerProcess() {
  orv::test::RunOptions options;
  options.env = {{kPeerVariable, "1"}};
  return orv::test::RunCommand({"/proc/self/exe"}, options).exitCode;
}

TEST(AttachCounter, TwoProcessesCountTwoAndOneAfterOneUnloads) {
  // The front end held elsewhere on the machine all along.
  Bystander elsewhere;
  ASSERT_TRUE(elsewhere.loaded());
  orv::test::ScopedEnv space(kSpaceVariable, ("attach-" + std::to_string(getpid())).c_str());
  HMODULE module = LoadFrontEnd();
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(Counter(), 1);
  EXPECT_EQ(RunPeerProcess(), 0);  // it saw 2, then 1 after its unload
  EXPECT_EQ(Counter(), 1);
  FreeLibrary(module);
  EXPECT_EQ(Counter(), -1);  // the last user gone, the counter goes too
}

}  // namespace
