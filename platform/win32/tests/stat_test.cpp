#include "win32/stat.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>

#include "temp_folder.h"
#include "win32/win32.h"

namespace {

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

ino_t InodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(FileStatus, SizeInodeAndModeOfAFile) {
  TempFolder dir;
  const std::string file = dir / "a.mpg";
  WriteText(file, "twelve bytes");
  struct _stat s {};
  ASSERT_EQ(_stat(file.c_str(), &s), 0);
  EXPECT_EQ(s.st_size, 12);
  EXPECT_EQ(s.st_ino, uint64_t(InodeOf(file)));
  EXPECT_EQ(s.st_mode & 0xF000, 0x8000);
  struct _stati64 s64 {};
  ASSERT_EQ(_stati64(file.c_str(), &s64), 0);
  EXPECT_EQ(s64.st_size, 12);
  EXPECT_EQ(s64.st_ctime, s.st_ctime);
  // Windows separators name the same file.
  std::string windows = file;
  for (char& c : windows) c = c == '/' ? '\\' : c;
  struct _stati64 again {};
  ASSERT_EQ(_stati64(windows.c_str(), &again), 0);
  EXPECT_EQ(again.st_ino, s64.st_ino);
  ASSERT_EQ(_stati64(dir.path().c_str(), &again), 0);
  EXPECT_EQ(again.st_mode & 0xF000, 0x4000);
}

TEST(FileStatus, MissingFilesAndBadArgumentsFail) {
  TempFolder dir;
  struct _stati64 s {};
  errno = 0;
  EXPECT_EQ(_stati64((dir / "none").c_str(), &s), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(_stati64("", &s), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(_stati64(nullptr, &s), -1);
  EXPECT_EQ(errno, EINVAL);
}

// A file replaced by another within the same second has another creation
// time: the times are kept to the file system's clock tick, not to the
// second. (Two files made within one tick share their time; their inode
// numbers tell them apart.)
TEST(FileStatus, AReplacedFileHasAnotherCreationTime) {
  TempFolder dir;
  const std::string file = dir / "clip.mpg";
  WriteText(file, "first");
  struct _stati64 before {};
  ASSERT_EQ(_stati64(file.c_str(), &before), 0);
  struct _stati64 after = before;
  for (int i = 0; i < 100000 && after.st_ctime == before.st_ctime; ++i) {
    WriteText(dir / "next", "second");
    ASSERT_EQ(std::rename((dir / "next").c_str(), file.c_str()), 0);
    ASSERT_EQ(_stati64(file.c_str(), &after), 0);
  }
  EXPECT_GT(after.st_ctime, before.st_ctime);
  EXPECT_LT(after.st_ctime - before.st_ctime, 1000000000);  // within the second
}

// Sizes past 2 GiB: _stati64 reports them, _stat cannot and says so.
TEST(FileStatus, LargeFilesNeedTheSixtyFourBitCall) {
  TempFolder dir;
  const std::string file = dir / "big";
  HANDLE h = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  LARGE_INTEGER at{};
  at.QuadPart = (LONGLONG{3} << 30);  // sparse
  ASSERT_TRUE(SetFilePointerEx(h, at, nullptr, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(h));
  CloseHandle(h);
  struct _stati64 s64 {};
  ASSERT_EQ(_stati64(file.c_str(), &s64), 0);
  EXPECT_EQ(s64.st_size, LONGLONG{3} << 30);
  struct _stat s {};
  errno = 0;
  EXPECT_EQ(_stat(file.c_str(), &s), -1);
  EXPECT_EQ(errno, EOVERFLOW);
}

}  // namespace
