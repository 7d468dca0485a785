// Output folders, temporary names beside a target, and the existence check.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/temp_names.h"
#include "peers.h"
#include "win32/win32.h"

namespace {

namespace fs = orv::test::fs;

// Backslashes come out as slashes, and a name that already ends in a separator is its own folder.
// The sub folder is never created here, so the result cannot depend on its existence.
TEST(TempNames, TargetDirectoryIsTheFullFolderWithItsSeparator) {
  orv::test::TempDir dir("orvnames");
  const std::string base = dir.path().string();
  struct Case {
    std::string name, folder;
  } cases[] = {
      {base + "/out.mpg", base + "/"},
      {base + "\\sub\\out.mpg", base + "/sub/"},
      {base + "/", base + "/"},
  };
  for (const Case& c : cases) {
    char folder[orv::kNameBuffer];
    orv::GetTargetDirectory(folder, c.name.c_str());
    EXPECT_EQ(std::string(folder), c.folder) << c.name;
  }
  // A relative name is made full from the current folder.
  char cwd[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, cwd);
  char folder[orv::kNameBuffer];
  orv::GetTargetDirectory(folder, "out.mpg");
  EXPECT_EQ(std::string(folder), std::string(cwd) + "/");
}

// The first file is left in place, so the second call with the same arguments has to find another
// name.
TEST(TempNames, TheSystemNameIsCreatedEmptyBesideTheTarget) {
  orv::test::TempDir dir("orvnames");
  const std::string folder = dir.path().string() + "/";
  char a[orv::kNameBuffer], b[orv::kNameBuffer];
  orv::MakeTempFileName(folder.c_str(), "OUT", 0, a);
  orv::MakeTempFileName(folder.c_str(), "OUT", 0, b);
  for (const char* name : {a, b}) {
    const fs::path p(name);
    EXPECT_EQ(p.parent_path(), dir.path());
    EXPECT_EQ(p.filename().string().rfind("OUT", 0), 0u) << name;
    EXPECT_EQ(p.extension(), ".tmp");
    EXPECT_TRUE(fs::exists(p) && fs::file_size(p) == 0) << name;
  }
  EXPECT_STRNE(a, b);
}

TEST(TempNames, WithoutASystemNameNumbersAreTried) {
  // A folder that does not exist: the system makes no name, and no
  // numbered name exists there.
  orv::test::TempDir dir("orvnames");
  // The missing folder forces the fallback, which only makes up a name and creates no file.
  const std::string folder = dir.path().string() + "/missing/";
  char name[orv::kNameBuffer];
  // A number other than 0 is itself the first one tried, and as no such file exists it is taken at
  // once.
  orv::MakeTempFileName(folder.c_str(), "OUT", 41, name);
  EXPECT_EQ(std::string(name), folder + "OUT41.tmp");
  // Number 0 starts at the UTC time as hhmmss.
  orv::MakeTempFileName(folder.c_str(), "OUT", 0, name);
  // Skips the folder and the three letters of the prefix, leaving the number and .tmp.
  const std::string n = std::string(name).substr(folder.size() + 3);
  // The conversion stops at the dot, and leading zeros vanish: 000507 reads as 507.
  const long start = std::strtol(n.c_str(), nullptr, 10);
  // The last two digit pairs are seconds and minutes, so each must be below 60; 235959 bounds the
  // hours.
  EXPECT_TRUE(start >= 0 && start <= 235959 && start % 100 < 60 && start / 100 % 100 < 60) << name;
  EXPECT_EQ(n.substr(n.size() - 4), ".tmp");
}

TEST(TempNames, ExistenceMeansReadable) {
  orv::test::TempDir dir("orvnames");
  const fs::path file = dir / "f";
  orv::test::WriteFile(file, std::vector<uint8_t>{1});
  struct Case {
    const char* what;
    std::string name;
    bool exists;
  } cases[] = {
      {"a file", file.string(), true},
      {"a missing file", (dir / "g").string(), false},
      {"an empty name", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(orv::FileExistsCheck(c.name.c_str()), c.exists) << c.what;
  // A null name counts as missing.
  EXPECT_FALSE(orv::FileExistsCheck(nullptr));
}

}  // namespace
