/*
 * Exercises the registry calls against a store kept in a text file, whose path the fixture passes
 * through the environment variable ORV_REGISTRY. Tests create or open keys, set values and read
 * them back, at times through a second handle, another process or a file edited by hand. What ties
 * them together is that the file is the one source of truth: open handles have to follow its
 * present content, even when it is replaced, removed or swapped for another. Forked children
 * inherit the variable and so work on the same store as their parent.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "temp_folder.h"
#include "win32/win32.h"

namespace {

// Every test keeps its registry in a file of its own.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override { setenv("ORV_REGISTRY", file.c_str(), 1); }
  void TearDown() override { unsetenv("ORV_REGISTRY"); }
  TempFolder dir;
  // No test makes the folder "sub", so the first write has to create it. dir must stay declared
  // above, since this path is built from it.
  std::string file = dir / "sub/registry";

  // Opens the key, making it and its missing parents if needed. root may be a predefined root or
  // an open key, in which case path is relative to it. A failure is recorded but does not stop the
  // test, and the handle is then whatever the call left, starting from null. The caller closes it.
  static HKEY Create(HKEY root, const char* path) {
    HKEY k = nullptr;
    EXPECT_EQ(RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    return k;
  }
};

TEST_F(Registry, ValuesRoundTripByType) {
  HKEY k = Create(HKEY_CURRENT_USER, "Software\\Orv\\Test");
  ASSERT_NE(k, nullptr);
  const DWORD dword = 0x12345678;
  // Holds quotes, an equals sign, brackets and a line end, which the store's own text lines use as
  // syntax, so they must survive being written and parsed again.
  const char sz[] = "caf\xc3\xa9 \"=[x]% \n";
  const BYTE bin[] = {0, 1, 0xFF, '%', '"', 10};
  struct Case {
    const char* name;
    DWORD type;
    const void* data;
    // Byte count as stored. For strings it includes the terminator: "default" is 7 letters plus 1.
    DWORD size;
  } cases[] = {
      {"dwLogMode", REG_DWORD, &dword, 4},
      {"Name", REG_SZ, sz, sizeof sz},
      {"Blob", REG_BINARY, bin, sizeof bin},
      {"", REG_SZ, "default", 8},
      {"Empty", REG_BINARY, nullptr, 0},
  };
  for (const auto& c : cases)
    ASSERT_EQ(RegSetValueExA(k, c.name, 0, c.type, static_cast<const BYTE*>(c.data), c.size), ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(k), ERROR_SUCCESS);
  // Read back through a fresh open, with another case.
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "software\\ORV\\test", 0, KEY_READ, &k), ERROR_SUCCESS);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BYTE buf[64];
    DWORD type = 0, size = sizeof buf;
    ASSERT_EQ(RegQueryValueExA(k, c.name, nullptr, &type, buf, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    // Has to stop the test on a mismatch, because the comparison below reads size bytes from both
    // sides.
    ASSERT_EQ(size, c.size);
    // The empty value has a null data pointer, which must not reach memcmp.
    if (c.size) {
      EXPECT_EQ(memcmp(buf, c.data, size), 0);
    }
  }
  // Overwrite changes type and size.
  ASSERT_EQ(RegSetValueExA(k, "NAME", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dword), 4), ERROR_SUCCESS);
  DWORD type = 0, value = 0, size = 4;
  ASSERT_EQ(RegQueryValueExA(k, "Name", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
  // "NAME" replaced the string stored as "Name" instead of adding a second value beside it.
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(value, dword);
  RegCloseKey(k);
}

TEST_F(Registry, QueriesReportSizesAndShortBuffers) {
  HKEY k = Create(HKEY_CURRENT_USER, "Software\\Orv");
  const char text[] = "0123456789";
  ASSERT_EQ(RegSetValueExA(k, "s", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text), ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  // A null buffer asks for the size alone: ten digits and the terminator make 11.
  EXPECT_EQ(RegQueryValueExA(k, "s", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, sizeof text);
  EXPECT_EQ(type, REG_SZ);
  char small[4];
  size = sizeof small;
  EXPECT_EQ(RegQueryValueExA(k, "s", nullptr, nullptr, reinterpret_cast<BYTE*>(small), &size), ERROR_MORE_DATA);
  // The size comes back as the full 11 bytes, not the 4 that were offered, so a caller can
  // allocate and try again.
  EXPECT_EQ(size, sizeof text);
  // With a buffer but no size, the call cannot know how much it may write.
  EXPECT_EQ(RegQueryValueExA(k, "s", nullptr, nullptr, reinterpret_cast<BYTE*>(small), nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValueExA(k, "s", nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);  // existence only
  // Still 11 from the short read, while the buffer holds 4 bytes, so it has to be set again.
  size = 4;
  EXPECT_EQ(RegQueryValueExA(k, "missing", nullptr, nullptr, reinterpret_cast<BYTE*>(small), &size), ERROR_FILE_NOT_FOUND);
  RegCloseKey(k);
}

TEST_F(Registry, RootsAreKeptApartAndMissingKeysReported) {
  HKEY user = Create(HKEY_CURRENT_USER, "Software\\Orv\\Shared");
  DWORD one = 1;
  ASSERT_EQ(RegSetValueExA(user, "v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_SUCCESS);
  HKEY k = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Orv\\Shared", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(k, nullptr);
  HKEY machine = Create(HKEY_LOCAL_MACHINE, "Software\\Orv\\Shared");
  DWORD value = 0, size = 4;
  // The next query passes size on without a reset, so a failed lookup must not shrink it below 4.
  EXPECT_EQ(RegQueryValueExA(machine, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), ERROR_FILE_NOT_FOUND);
  // The legacy forms: RegOpenKeyA and RegCreateKeyA.
  HKEY legacy = nullptr;
  EXPECT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "Software\\Orv\\Shared", &legacy), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExA(legacy, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
  EXPECT_EQ(value, 1u);
  RegCloseKey(legacy);
  EXPECT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "Software\\Nobody", &legacy), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Nobody\\Deep", &legacy), ERROR_SUCCESS);
  RegCloseKey(legacy);
  EXPECT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "Software\\Nobody", &legacy), ERROR_SUCCESS);  // parents made too
  RegCloseKey(legacy);
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Nobody", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &legacy, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  RegCloseKey(legacy);
  RegCloseKey(user);
  RegCloseKey(machine);
  // A closed handle is refused the second time, whereas closing a predefined root succeeds and
  // leaves it usable, as the later calls on it show.
  EXPECT_EQ(RegCloseKey(user), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
  // Values may sit on a root itself, still apart from the other root.
  DWORD two = 2;
  ASSERT_EQ(RegSetValueExA(HKEY_LOCAL_MACHINE, "rootValue", 0, REG_DWORD, reinterpret_cast<BYTE*>(&two), 4), ERROR_SUCCESS);
  size = 4;
  EXPECT_EQ(RegQueryValueExA(HKEY_LOCAL_MACHINE, "rootValue", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
  EXPECT_EQ(value, 2u);
  EXPECT_EQ(RegQueryValueExA(HKEY_CURRENT_USER, "rootValue", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), ERROR_FILE_NOT_FOUND);
  char sub[32];
  DWORD cch = sizeof sub;
  // Enumeration gives the direct child, not the full path: creating Software\Orv\Shared left
  // "Software" as the root's first subkey.
  ASSERT_EQ(RegEnumKeyExA(HKEY_LOCAL_MACHINE, 0, sub, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_STREQ(sub, "Software");
}

TEST_F(Registry, DeleteAndEnumerate) {
  HKEY k = Create(HKEY_CURRENT_USER, "Software\\Orv\\Enum");
  for (const char* sub : {"Alpha", "Beta", "Gamma"}) RegCloseKey(Create(k, sub));
  RegCloseKey(Create(k, "Beta\\Inner"));
  DWORD v = 7;
  for (const char* name : {"x", "y"}) RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);
  std::vector<std::string> subs;
  // Indexes run from 0 until the call reports that no items are left; another error ends the test,
  // so the loop cannot run on.
  for (DWORD i = 0;; ++i) {
    char name[32];
    // Set on each pass because the call takes the buffer size here and returns the name's length,
    // without the terminator, in the same variable.
    DWORD cch = sizeof name;
    LSTATUS r = RegEnumKeyExA(k, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
    if (r == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(r, ERROR_SUCCESS);
    EXPECT_EQ(cch, strlen(name));
    subs.push_back(name);
  }
  // Inner is absent because it lies under Beta, not directly under k.
  EXPECT_EQ(subs, (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
  char tiny[3];
  DWORD cch = sizeof tiny;
  // "Alpha" needs 6 bytes with its terminator, and 3 are offered.
  EXPECT_EQ(RegEnumKeyExA(k, 0, tiny, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  char name[8];
  DWORD type = 0, value = 0, size = 4;
  cch = sizeof name;
  ASSERT_EQ(RegEnumValueA(k, 1, name, &cch, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
  EXPECT_STREQ(name, "y");
  EXPECT_EQ(value, 7u);
  cch = sizeof name;
  EXPECT_EQ(RegEnumValueA(k, 2, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

  EXPECT_EQ(RegDeleteValueA(k, "x"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueA(k, "x"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyA(k, "Beta"), ERROR_ACCESS_DENIED);  // it has a subkey
  // The subkey has to go first; after that Beta can be deleted, in whatever case it is named.
  EXPECT_EQ(RegDeleteKeyA(k, "Beta\\Inner"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(k, "beta"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(k, "Beta"), ERROR_FILE_NOT_FOUND);
  // A handle to a deleted key fails.
  HKEY alpha = nullptr;
  ASSERT_EQ(RegOpenKeyExA(k, "Alpha", 0, KEY_ALL_ACCESS, &alpha), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(k, "Alpha"), ERROR_SUCCESS);
  // The write must fail and not quietly bring the deleted key back.
  EXPECT_EQ(RegSetValueExA(alpha, "z", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_KEY_DELETED);
  RegCloseKey(alpha);
  RegCloseKey(k);
}

TEST_F(Registry, StoreFileIsReadAfreshAndToleratesDamage) {
  HKEY k = Create(HKEY_CURRENT_USER, "Software\\Orv");
  DWORD v = 3;
  ASSERT_EQ(RegSetValueExA(k, "kept", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
  // Another program appends a key by hand, and some garbage.
  {
    std::ofstream out(file, std::ios::app);
    // A bare line and an unclosed quote come before a sound key, and a value with bad hex digits
    // follows it. In the sound value, 4 is the type REG_DWORD and the bytes stand low end first,
    // so 05000000 reads as 5.
    out << "garbage line\n\"orphan\n[HKEY_CURRENT_USER\\Software\\Orv\\Hand]\n\"n\"=4:05000000\n\"bad\"=4:zz\n";
  }
  HKEY hand = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Orv\\Hand", 0, KEY_READ, &hand), ERROR_SUCCESS);
  DWORD value = 0, size = 4;
  EXPECT_EQ(RegQueryValueExA(hand, "n", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
  EXPECT_EQ(value, 5u);
  size = 4;
  // The handle was opened before the file was edited, and the older value must still be found
  // among the damaged lines.
  EXPECT_EQ(RegQueryValueExA(k, "kept", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
  EXPECT_EQ(value, 3u);
  RegCloseKey(hand);
  RegCloseKey(k);
}

// Reads in one process follow every change: a value another process
// rewrote a moment ago (the file replaced by one of the same size), a file
// removed, and another file named by ORV_REGISTRY.
TEST_F(Registry, EveryReadSeesTheFileAsItIsNow) {
  // Offers a fresh 4-byte size on each call and returns the status, so callers can tell a missing
  // value from a deleted key.
  auto read = [](HKEY k, const char* name, DWORD* v) {
    DWORD size = sizeof *v;
    return RegQueryValueExA(k, name, nullptr, nullptr, reinterpret_cast<BYTE*>(v), &size);
  };
  HKEY k = Create(HKEY_CURRENT_USER, "Software\\Orv\\Fresh");
  DWORD v = 1000;
  ASSERT_EQ(RegSetValueExA(k, "v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
  for (DWORD round = 1; round <= 40; ++round) {
    DWORD seen = 0;
    // Reading before the fork matters: a copy of the store kept from this read would be out of
    // date once the child has written. In round 1 the parent sees 1000, the child writes 1001, and
    // the second read must give 1001.
    ASSERT_EQ(read(k, "v", &seen), ERROR_SUCCESS);
    ASSERT_EQ(seen, 1000 + round - 1);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      HKEY mine = nullptr;
      DWORD next = 1000 + round;
      const bool ok = RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Orv\\Fresh", 0, KEY_ALL_ACCESS, &mine) == ERROR_SUCCESS &&
                      RegSetValueExA(mine, "v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&next), 4) == ERROR_SUCCESS;
      // The child reports through its exit status, since a failed check there would not reach the
      // parent. _exit also skips the exit handlers and the flushing of output buffers inherited
      // from the parent.
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(read(k, "v", &seen), ERROR_SUCCESS);
    ASSERT_EQ(seen, 1000 + round) << "round " << round;
  }

  // Another file: its own keys only; back to the first: its value again.
  const std::string other = dir / "other";
  setenv("ORV_REGISTRY", other.c_str(), 1);
  HKEY none = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Orv\\Fresh", 0, KEY_READ, &none), ERROR_FILE_NOT_FOUND);
  HKEY elsewhere = Create(HKEY_CURRENT_USER, "Software\\Orv\\Fresh");
  v = 7;
  ASSERT_EQ(RegSetValueExA(elsewhere, "v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
  // k and elsewhere stay open across the switches. The same key path is looked up in whichever
  // file the variable names now, so k gives 1040, the value of round 40, and elsewhere gives 7
  // from the other file.
  setenv("ORV_REGISTRY", file.c_str(), 1);
  DWORD seen = 0;
  ASSERT_EQ(read(k, "v", &seen), ERROR_SUCCESS);
  EXPECT_EQ(seen, 1040u);
  setenv("ORV_REGISTRY", other.c_str(), 1);
  ASSERT_EQ(read(elsewhere, "v", &seen), ERROR_SUCCESS);
  EXPECT_EQ(seen, 7u);

  // The file removed: nothing is left of it.
  setenv("ORV_REGISTRY", file.c_str(), 1);
  ASSERT_EQ(unlink(file.c_str()), 0);
  // An open handle reports its key as deleted, while opening the same path afresh reports it as
  // not found.
  EXPECT_EQ(read(k, "v", &seen), ERROR_KEY_DELETED);
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Orv\\Fresh", 0, KEY_READ, &none), ERROR_FILE_NOT_FOUND);
  RegCloseKey(elsewhere);
  RegCloseKey(k);
}

TEST_F(Registry, DefaultLocationFollowsXdgConfigHome) {
  // SetUp has already named a file, which must be cleared for the default location to be used.
  unsetenv("ORV_REGISTRY");
  setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  RegCloseKey(Create(HKEY_CURRENT_USER, "Software\\Orv\\Xdg"));
  std::ifstream in(dir / "orv/registry");
  EXPECT_TRUE(in.good());
}

TEST_F(Registry, ConcurrentWritersFromSeveralProcessesLoseNothing) {
  constexpr int kWriters = 4, kValues = 25;
  // Made before the forks, so the children only need to open it. Their value names do not overlap,
  // so a value missing at the end means that one writer overwrote another's update.
  RegCloseKey(Create(HKEY_CURRENT_USER, "Software\\Orv\\Race"));
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      HKEY k = nullptr;
      // Starts at 1 if the open failed and grows by one for each failed write. The highest count,
      // 1 + 25 = 26, fits in the 8 bits of an exit status.
      int failures = RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Orv\\Race", 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS;
      for (int i = 0; i < kValues; ++i) {
        char name[32];
        snprintf(name, sizeof name, "w%d_%d", w, i);
        // Derived from the name, so a mix-up would show as well as a loss: w2_7 holds 2007.
        DWORD v = DWORD(w * 1000 + i);
        failures += RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4) != ERROR_SUCCESS;
      }
      _exit(failures);
    }
    children.push_back(pid);
  }
  // Waiting starts after the last fork, which lets the writers overlap. A child killed by a signal
  // has no exit status and fails the first check.
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Orv\\Race", 0, KEY_READ, &k), ERROR_SUCCESS);
  for (int w = 0; w < kWriters; ++w)
    for (int i = 0; i < kValues; ++i) {
      char name[32];
      snprintf(name, sizeof name, "w%d_%d", w, i);
      DWORD v = 0, size = 4;
      // Checks all 4 * 25 = 100 values, and the name in the message tells which writer's was lost.
      ASSERT_EQ(RegQueryValueExA(k, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size), ERROR_SUCCESS) << name;
      EXPECT_EQ(v, DWORD(w * 1000 + i));
    }
  RegCloseKey(k);
}

}  // namespace
